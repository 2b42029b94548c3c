#include "Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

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
// a handful per picture. The mutex guards only the keeping, never the handler's reads.
using NameList = std::vector<const char*>;
std::mutex keepingMutex;
std::deque<std::unique_ptr<std::vector<std::string>>> fileLists;
std::deque<std::unique_ptr<NameList>> fileNames;
// One entry per converting thread, made before the threads start and never freed.
std::atomic<std::atomic<const NameList*>*> removalSlots{nullptr};
std::atomic<std::size_t> removalSlotCount{0};
static_assert(std::atomic<const NameList*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

[[noreturn]] void exitNow() {
    std::atomic<const NameList*>* slots = removalSlots.load();
    const std::size_t count = slots == nullptr ? 0 : removalSlotCount.load();
    for (std::size_t i = 0; i < count; ++i)
        if (const NameList* names = slots[i].load())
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

void reserveRemovalSlots(std::size_t count) {
    if (removalSlots.load() != nullptr) return;
    // Deliberately kept to the end of the process: the handler may read it at any time.
    auto* slots = new std::atomic<const NameList*>[count];
    for (std::size_t i = 0; i < count; ++i) slots[i].store(nullptr);
    removalSlotCount.store(count);
    removalSlots.store(slots);
}

void setFilesToRemoveOnExit(std::size_t slot, const std::vector<std::string>& paths) {
    auto names = std::make_unique<std::vector<std::string>>(paths);
    auto pointers = std::make_unique<NameList>();
    for (const std::string& name : *names) pointers->push_back(name.c_str());
    std::atomic<const NameList*>* slots = removalSlots.load();
    if (slots == nullptr || slot >= removalSlotCount.load()) return;
    slots[slot].store(pointers.get());
    const std::lock_guard lock(keepingMutex);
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
