// Runs a function in a forked child and hands back how the child ended, what it wrote
// to standard error and the bytes it sent back (POSIX).
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

namespace qelv::test {

// The child's end of a pipe to the parent, for results that are more than an exit status.
class ChildChannel {
public:
    explicit ChildChannel(int fd) : fd_(fd) {}
    // True when every byte reached the pipe.
    bool send(const void* data, std::size_t size) const {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = write(fd_, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

struct ChildResult {
    bool exited = false;     // ended through exit(), not by a signal
    int status = -1;         // exit status when exited
    std::string stderrText;  // everything the child wrote to standard error
    std::string sent;        // everything the child sent through its channel
};

// body's result is the child's exit status; the child then ends with _exit, so nothing
// of the test program (test framework, static destructors) runs in it. The parent reads
// both pipes to their end, then waits for the child.
inline ChildResult runInChild(const std::function<int(ChildChannel&)>& body) {
    ChildResult result;
    int errors[2];
    int channel[2];
    if (pipe(errors) != 0) return result;
    if (pipe(channel) != 0) {
        close(errors[0]);
        close(errors[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(errors[0]);
        close(channel[0]);
        dup2(errors[1], STDERR_FILENO);
        close(errors[1]);
        ChildChannel toParent(channel[1]);
        _exit(body(toParent));
    }
    close(errors[1]);
    close(channel[1]);
    pollfd ends[2] = {{errors[0], POLLIN, 0}, {channel[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.stderrText, &result.sent};
    for (int open = 2; open > 0;) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (ends[k].fd < 0 || ends[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(ends[k].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(ends[k].fd);
                ends[k].fd = -1;  // poll skips it from now on
                --open;
            }
        }
    }
    for (const pollfd& end : ends) {
        if (end.fd >= 0) close(end.fd);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
    }
    return result;
}

// A child that only runs body: exit status 0 unless body ends the process itself.
inline ChildResult runInChild(const std::function<void()>& body) {
    return runInChild([&body](ChildChannel&) {
        body();
        return 0;
    });
}

}  // namespace qelv::test
