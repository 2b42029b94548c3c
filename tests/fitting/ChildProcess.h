// Runs a function in a forked child and hands back its exit status and standard error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qelv::testing {

struct ChildResult {
    bool exited = false;  // ended through exit(), not by a signal
    int status = -1;      // exit status when exited
    std::string stderrText;
};

// The child's stderr goes into a pipe that the parent reads to the end; a child that
// returns from body exits with status 0.
inline ChildResult runInChild(const std::function<void()>& body) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        body();
        _exit(0);
    }
    close(fds[1]);
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.stderrText.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
    }
    return result;
}

}  // namespace qelv::testing
