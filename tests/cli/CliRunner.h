// Runs the built qelv program as a child process in the test's working directory and
// collects its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelv::test {

struct CliResult {
    bool exited = false;  // ended through exit(), not killed by a signal
    int status = -1;      // exit status when exited
    std::string out;
    std::string err;
};

// In a forked child: replaces the process by qelv with the given arguments.
[[noreturn]] inline void execCli(const std::vector<std::string>& args) {
    std::string program = QELV_CLI_PATH;
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// A running qelv whose two output streams are read as they come.
class CliProcess {
public:
    // stdinPath: the file the child reads as its standard input, as "< file" in a shell;
    // empty: the test's own. user: the user (and group of the same number) the child
    // runs as, for a test run by root that needs the limits of an ordinary user.
    explicit CliProcess(const std::vector<std::string>& args, const std::string& stdinPath = {},
                        std::optional<uid_t> user = std::nullopt) {
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (!stdinPath.empty()) {
                const int in = open(stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
                if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
            }
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) _exit(125);
            execCli(args);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        outFd_ = outPipe[0];
        errFd_ = errPipe[0];
    }
    ~CliProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            finish();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const { kill(pid_, number); }

    // Reads until the standard error so far satisfies done, or both streams end.
    // Returns whether done was satisfied.
    bool readUntil(const std::function<bool(const std::string& err)>& done) {
        while (outFd_ >= 0 || errFd_ >= 0) {
            if (done(result_.err)) return true;
            pollOnce();
        }
        return done(result_.err);
    }

    // Reads both streams to their end and waits for the process.
    CliResult finish() {
        readUntil([](const std::string&) { return false; });
        int wstatus = 0;
        if (pid_ > 0 && waitpid(pid_, &wstatus, 0) == pid_ && WIFEXITED(wstatus)) {
            result_.exited = true;
            result_.status = WEXITSTATUS(wstatus);
        }
        reaped_ = true;
        return result_;
    }

private:
    void pollOnce() {
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0) return;
        drain(fds[0], outFd_, result_.out);
        drain(fds[1], errFd_, result_.err);
    }
    static void drain(const pollfd& entry, int& fd, std::string& into) {
        if (fd < 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool reaped_ = false;
    CliResult result_;
};

inline CliResult runQelv(const std::vector<std::string>& args, const std::string& stdinPath = {},
                         std::optional<uid_t> user = std::nullopt) {
    CliProcess process(args, stdinPath, user);
    return process.finish();
}

// Runs qelv with a pseudo-terminal of 100 columns as its standard input, output and
// error; everything it shows lands in out, as a terminal would receive it.
inline CliResult runQelvOnTerminal(const std::vector<std::string>& args) {
    CliResult result;
    int master = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return result;
    if (pid == 0) {
        execCli(args);
    }
    char buffer[4096];
    // Reading the master fails with EIO once the child has closed the terminal.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<std::size_t>(n));
    close(master);
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
    }
    return result;
}

}  // namespace qelv::test
