#include "OutputFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

namespace qelv::cli {
namespace {

// The most symbolic links followed from one output, as the kernel's own path walk.
constexpr int kLinkHops = 40;

std::string folderOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) return std::string();
    return path.substr(0, cut + 1);
}

// 64 random bits in the name: another user of a shared folder can neither guess the
// staging file before it appears nor plant a link under its name in advance.
std::string freshStagingName(const std::string& folder) {
    static std::random_device source;
    const unsigned long long bits = (static_cast<unsigned long long>(source()) << 32) ^ source();
    char name[64];
    std::snprintf(name, sizeof name, ".qelv-%ld-%016llx.stage", static_cast<long>(getpid()), bits);
    return folder + name;
}

bool readAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The library titles a PostScript file with the path it was given, the staging name:
// the file is written once more under a new staging name with the requested title.
// Returns the new file's descriptor, or -1.
int retitled(StagedOutput& output, int fd) {
    std::string text;
    if (!readAll(fd, text)) return -1;
    const std::string written = "%%Title: " + output.staging + "\n";
    const std::size_t at = text.find(written);
    if (at == std::string::npos) return -1;
    text.replace(at, written.size(), "%%Title: " + output.requested + "\n");
    const std::string name = freshStagingName(folderOf(output.final));
    const int copy = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (copy < 0) return -1;
    unlink(output.staging.c_str());
    output.staging = name;
    if (!writeAll(copy, text)) {
        close(copy);
        return -1;
    }
    return copy;
}

// The complete staging file behind fd gets final's owner and mode, is synced and
// remembered by device and inode (publish() checks both names against them).
bool finishStaging(StagedOutput& output, int fd) {
    bool complete = true;
    if (output.existed) {
        // As the library does for a file it replaces: owner first (a change of owner
        // clears the set-id bits), then the mode.
        mode_t mode = output.old.st_mode & 07777;
        if (fchown(fd, output.old.st_uid, output.old.st_gid) != 0) {
            mode &= ~static_cast<mode_t>(S_ISUID);
            if (fchown(fd, static_cast<uid_t>(-1), output.old.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
        }
        complete = fchmod(fd, mode) == 0;
    }
    struct stat info {};
    complete = fsync(fd) == 0 && complete && fstat(fd, &info) == 0;
    output.device = info.st_dev;
    output.inode = info.st_ino;
    return complete;
}

}  // namespace

std::optional<std::string> inputProblem(const std::string& input) {
    struct stat info {};
    if (stat(input.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return std::nullopt;
    return input + ": not a regular file (FIFOs, devices and sockets are not read)";
}

std::optional<std::string> stageOutput(const std::string& path, StagedOutput& output) {
    output = StagedOutput{};
    output.requested = path;
    output.final = path;
    struct stat info {};
    // Each link is followed by hand, so that in a folder everybody may write only links
    // of our own user or of the folder's owner lead the output elsewhere (as the library
    // does; the kernel's own rule covers sticky folders only).
    for (int hop = 0; lstat(output.final.c_str(), &info) == 0 && S_ISLNK(info.st_mode); ++hop) {
        if (hop == kLinkHops) return "cannot write " + path + ": a loop of symbolic links";
        struct stat folder {};
        const std::string folderName = folderOf(output.final);
        if (stat(folderName.empty() ? "." : folderName.c_str(), &folder) != 0) return "cannot write " + path;
        if ((folder.st_mode & S_IWOTH) != 0 && info.st_uid != geteuid() && info.st_uid != folder.st_uid)
            return "cannot write " + path + ": a symbolic link of another user in a folder everybody may write";
        char text[PATH_MAX];
        const ssize_t length = readlink(output.final.c_str(), text, sizeof text - 1);
        if (length <= 0) return "cannot write " + path;
        const std::string target(text, static_cast<std::size_t>(length));
        output.final = target.front() == '/' ? target : folderName + target;
        if (lstat(output.final.c_str(), &info) != 0)
            return "cannot write " + path + ": a symbolic link to a file that does not exist";
    }
    if (stat(output.final.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "cannot write " + path + ": a folder is in its place";
        if (!S_ISREG(info.st_mode)) return "cannot write " + path + ": not a regular file (a FIFO, a device or a socket)";
        if (faccessat(AT_FDCWD, output.final.c_str(), W_OK, AT_EACCESS) != 0)
            return "cannot write " + path + ": no permission to replace it";
        output.existed = true;
        output.old = info;
    }
    output.staging = freshStagingName(folderOf(output.final));
    // The folder must take a new file (permission, a read-only or full file system, a
    // quota): tried now, with the very staging name, so that no conversion runs for an
    // output that cannot be created.
    const int trial = open(output.staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (trial < 0) return "cannot write " + path + ": " + std::strerror(errno);
    close(trial);
    unlink(output.staging.c_str());
    return std::nullopt;
}

bool completeStaging(StagedOutput& output, bool postScriptTitle) {
    int fd = open(output.staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    if (postScriptTitle) {
        const int copy = retitled(output, fd);
        close(fd);
        if (copy < 0) return false;
        fd = copy;
    }
    const bool complete = finishStaging(output, fd);
    close(fd);
    return complete;
}

bool writeStaging(StagedOutput& output, const std::function<bool(int descriptor)>& fill) {
    const int fd = open(output.staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    output.written = true;
    bool complete = fill(fd) && finishStaging(output, fd);
    const int error = errno;
    complete = close(fd) == 0 && complete;
    errno = error;
    return complete;
}

namespace {

bool isCompleted(const std::string& name, const StagedOutput& output) {
    struct stat info {};
    return lstat(name.c_str(), &info) == 0 && info.st_dev == output.device && info.st_ino == output.inode;
}

}  // namespace

bool publish(StagedOutput& output) {
    if (!output.written || !isCompleted(output.staging, output)) return false;
    if (std::rename(output.staging.c_str(), output.final.c_str()) != 0) return false;
    output.written = false;
    return isCompleted(output.final, output);
}

StagedOutput standardOutputStage() {
    StagedOutput output;
    output.requested = "-";
    output.final = "-";
    output.toStandardOutput = true;
    return output;
}

bool publishToStandardOutput(StagedOutput& output) {
    if (!output.written) return false;
    std::fflush(stdout);  // nothing else is printed there with -o -; kept in order all the same
    const bool whole = writeAll(STDOUT_FILENO, output.document);
    output.written = false;
    std::string().swap(output.document);
    return whole;
}

bool readStandardInput(std::string& picture, const std::function<bool()>& stop, bool& stopped) {
    stopped = false;
    char buffer[65536];
    for (;;) {
        if (stop()) {
            stopped = true;
            return true;
        }
        // A pipe whose writer is slow or stuck keeps the read from blocking past a stop.
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&entry, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) continue;
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        picture.append(buffer, static_cast<std::size_t>(n));
    }
}

void discard(StagedOutput& output) {
    if (output.toStandardOutput) {
        output.written = false;
        std::string().swap(output.document);
        return;
    }
    if (!output.written) return;
    struct stat info {};
    if (lstat(output.staging.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(output.staging.c_str());
    output.written = false;
}

}  // namespace qelv::cli
