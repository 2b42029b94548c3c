#include "Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>

namespace qelv::cli {
namespace {

// Lock-free atomics and write()/_exit() are all that a signal handler may touch.
std::atomic<int> signalCount{0};
int wakeRead = -1;
int wakeWrite = -1;
static_assert(std::atomic<int>::is_always_lock_free);

// How long the first signal leaves for an orderly cancellation.
constexpr suseconds_t kGraceMicroseconds = 800000;

// Each list stays alive until the process ends, so the handler never reads freed memory;
// a handful per picture.
std::deque<std::unique_ptr<std::vector<std::string>>> fileLists;
std::deque<std::unique_ptr<std::vector<const char*>>> fileNames;
std::atomic<const std::vector<const char*>*> filesToRemove{nullptr};
static_assert(std::atomic<const std::vector<const char*>*>::is_always_lock_free);

[[noreturn]] void exitNow() {
    if (const std::vector<const char*>* names = filesToRemove.load())
        for (const char* name : *names) unlink(name);
    static const char text[] = "\nqelv: interrupted\n";
    [[maybe_unused]] const auto ignored = write(STDERR_FILENO, text, sizeof text - 1);
    _exit(kInterruptedExitStatus);
}

void onTimer(int) { exitNow(); }

void onSignal(int) {
    // Second signal: the user does not want to wait for the cancellation.
    if (signalCount.fetch_add(1) >= 1) exitNow();
    itimerval grace{};
    grace.it_value.tv_usec = kGraceMicroseconds;
    setitimer(ITIMER_REAL, &grace, nullptr);
    const char byte = 's';
    [[maybe_unused]] const auto ignored = write(wakeWrite, &byte, 1);  // non-blocking: a full pipe already wakes
}

}  // namespace

bool installInterruptHandlers() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead = fds[0];
    wakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = SA_RESTART;
    struct sigaction timer = action;
    timer.sa_handler = onTimer;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
           sigaction(SIGALRM, &timer, nullptr) == 0;
}

void setFilesToRemoveOnExit(const std::vector<std::string>& paths) {
    auto names = std::make_unique<std::vector<std::string>>(paths);
    auto pointers = std::make_unique<std::vector<const char*>>();
    for (const std::string& name : *names) pointers->push_back(name.c_str());
    filesToRemove.store(pointers.get());
    fileLists.push_back(std::move(names));
    fileNames.push_back(std::move(pointers));
}

bool interrupted() { return signalCount.load() > 0; }

void waitForWakeUp(int timeoutMs) {
    pollfd entry{wakeRead, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) > 0) {
        char drain[64];
        while (read(wakeRead, drain, sizeof drain) > 0) {
        }
    }
}

void wakeWaiter() {
    const char byte = 'w';
    [[maybe_unused]] const auto ignored = write(wakeWrite, &byte, 1);
}

}  // namespace qelv::cli
