/*
 * Starts a helper program over two socket pairs, moves bytes to and from it under deadlines and
 * collects its exit status. The usual order is start, write, closeInput, read, then finish, with
 * kill possible at any point after start. The members hold -1 when there is nothing to act on, so
 * closing twice or killing an ended child does nothing. Transfers do not block: poll does the
 * waiting, which keeps the deadlines. The free functions at the end find this module's folder and
 * limit the calling process itself.
 */
#include "qelv/platform/ChildProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace qelv::platform {
namespace {

// Milliseconds left until the deadline, at least 0, for poll.
int remainingMilliseconds(Clock::time_point deadline) {
    // The cast drops fractions: 0.4 ms left gives 0, and waitFor then polls without waiting until
    // the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap keeps the value within int. With 90 s left, waitFor polls for 60 s and then for the
    // remaining 30 s.
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// Keeps a descriptor away from 0, 1 and 2 (a host may have closed its standard
// streams), so that the child's dup2 onto them always happens.
int aboveStandardStreams(int fd) {
    if (fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Resetting the caller's variable keeps a second call from closing a number the system has since
// given to another file.
void closeIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// True when poll says the descriptor is ready for the events before the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, remainingMilliseconds(deadline));
        // poll also counts a hang-up or an error as ready; the send or recv that follows then
        // reports it.
        if (ready > 0) return true;
        if (ready == 0) {
            // poll can time out early because of the cap and the dropped fraction, so the clock
            // decides.
            if (Clock::now() >= deadline) return false;
            continue;
        }
        if (errno != EINTR) return false;
    }
}

ChildEnding endingOf(int status) {
    ChildEnding ending;
    if (WIFEXITED(status)) {
        ending.kind = ChildEnding::Exited;
        ending.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        ending.kind = ChildEnding::Signalled;
        ending.code = WTERMSIG(status);
    }
    return ending;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) kill();
    // After kill both are closed already. These calls matter when finish lost track of the child
    // and left output_ open.
    closeIfOpen(input_);
    closeIfOpen(output_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments) {
    // Sockets rather than pipes: a write to a child that has ended fails with EPIPE
    // under MSG_NOSIGNAL instead of raising SIGPIPE in the host.
    int inputPair[2];
    // In both pairs, index 0 stays with the host and index 1 goes to the child.
    int outputPair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0) return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, outputPair) != 0) {
        close(inputPair[0]);
        close(inputPair[1]);
        return false;
    }
    for (int* fd : {&inputPair[0], &inputPair[1], &outputPair[0], &outputPair[1]}) *fd = aboveStandardStreams(*fd);

    // The pointers lead into the strings of arguments without copying them; posix_spawn needs the
    // null at the end.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The copies made by dup2 are not close-on-exec, so they survive into the program while the
    // original socket ends close.
    posix_spawn_file_actions_adddup2(&actions, inputPair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, outputPair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with no blocked signals and SIGPIPE at its default, whatever the
    // host has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // If the host kept the child's ends open, read would not see the end of the output when the
    // child exits.
    close(inputPair[1]);
    close(outputPair[1]);
    if (failed != 0) {
        close(inputPair[0]);
        close(outputPair[0]);
        return false;
    }
    pid_ = pid;
    input_ = inputPair[0];
    output_ = outputPair[0];
    return true;
}

bool ChildProcess::write(const std::uint8_t* bytes, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (input_ < 0 || !waitFor(input_, POLLOUT, deadline)) return false;
        // A send may take only a part: if 60000 of 100000 bytes go out, the loop waits for room
        // and sends the other 40000 under the same deadline.
        const ssize_t sent = send(input_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Once its input is drained, the child reads end of input; a later write of any bytes returns
// false.
void ChildProcess::closeInput() { closeIfOpen(input_); }

ChildProcess::ReadResult ChildProcess::read(std::uint8_t* bytes, std::size_t size, Clock::time_point deadline,
                                            const std::atomic<std::uint8_t>* cancel) {
    while (size > 0) {
        if (output_ < 0) return ReadResult::Ended;
        // Tested before the wait, so a cancel already set wins even when output is ready.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0) return ReadResult::Cancelled;
        // With 120 ms left and no output, the waits last about 50, 50 and 20 ms.
        const Clock::time_point slice = Clock::now() + std::chrono::milliseconds(50);
        if (!waitFor(output_, POLLIN, slice < deadline ? slice : deadline)) {
            if (Clock::now() >= deadline) return ReadResult::TimedOut;
            continue;
        }
        const ssize_t got = recv(output_, bytes, size, MSG_DONTWAIT);
        // The child closed its output before size bytes came; what did arrive stays in the buffer.
        if (got == 0) return ReadResult::Ended;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return ReadResult::Ended;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return ReadResult::Ok;
}

ChildEnding ChildProcess::finish(Clock::time_point deadline) {
    if (pid_ <= 0) return {};
    // A child that reads until end of input can only finish once this is closed.
    closeInput();
    for (;;) {
        int status = 0;
        // waitpid has no timeout, so the child is polled every 2 ms instead.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once reaped, the number may be given to another process, which a later kill would
            // hit.
            pid_ = -1;
            closeIfOpen(output_);
            return endingOf(status);
        }
        // For instance, the host may have reaped the child itself. Its ending is then unknown and
        // is returned as NotStarted.
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return {};
        }
        // Checked after waitpid, so a child that has already ended reports its real ending even
        // past the deadline.
        if (Clock::now() >= deadline) return kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ChildEnding ChildProcess::kill() {
    if (pid_ <= 0) return {};
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this waits without a deadline; a signal to the host only
    // restarts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    closeInput();
    closeIfOpen(output_);
    // The status is not examined: a child that ended by itself just before the signal is also
    // reported as Killed.
    ChildEnding ending;
    ending.kind = ChildEnding::Killed;
    ending.code = SIGKILL;
    return ending;
}

std::string moduleFolder() {
    // The function's own address leads dladdr to the library or program that contains it.
    Dl_info info{};
    std::string file;
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) != 0 && info.dli_fname != nullptr)
        file = info.dli_fname;
    // The main program may be named without its folder: the kernel knows it.
    if (file.find('/') == std::string::npos) {
        char buffer[4096];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length <= 0) return {};
        // readlink adds no terminating zero, so the length marks the end.
        file.assign(buffer, static_cast<std::size_t>(length));
    }
    const std::size_t cut = file.rfind('/');
    // The slash is kept: "/opt/app/tool" gives "/opt/app/".
    return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

bool isExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

bool limitAddressSpace(std::uint64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    // Only the soft limit changes, and it may not exceed the hard one: asking for 4 GiB under a
    // hard limit of 2 GiB sets 2 GiB.
    limit.rlim_cur = (limit.rlim_max != RLIM_INFINITY && bytes > limit.rlim_max) ? limit.rlim_max : bytes;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool limitProcessorSeconds(std::uint64_t seconds) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0) return false;
    // Capped in the same way. Past the soft limit the system sends SIGXCPU, which by default ends
    // the process.
    limit.rlim_cur = (limit.rlim_max != RLIM_INFINITY && seconds > limit.rlim_max) ? limit.rlim_max : seconds;
    return setrlimit(RLIMIT_CPU, &limit) == 0;
}

}  // namespace qelv::platform
