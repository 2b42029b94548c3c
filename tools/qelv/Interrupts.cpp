#include "Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace qelv::cli {
namespace {

// Lock-free atomics and write()/_exit() are all that a signal handler may touch.
std::atomic<int> signalCount{0};
int wakeRead = -1;
int wakeWrite = -1;
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int) {
    if (signalCount.fetch_add(1) >= 1) {
        // Second signal: the user does not want to wait for the cancellation.
        static const char text[] = "\nqelv: interrupted\n";
        [[maybe_unused]] const auto ignored = write(STDERR_FILENO, text, sizeof text - 1);
        _exit(kInterruptedExitStatus);
    }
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
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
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
