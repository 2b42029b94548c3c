#include "qelv/platform/FileSystem.h"

#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace qelv::platform {
namespace {

// Candidates per call before giving up; a collision needs another file with our
// process id and counter, so more than one attempt is already rare.
constexpr int kAttempts = 100;

std::atomic<unsigned> nameCounter{0};

std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    const std::size_t cut = path.find_last_of("/\\:");
#else
    const std::size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

unsigned long processId() {
#if defined(_WIN32)
    return static_cast<unsigned long>(GetCurrentProcessId());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Creates name exclusively: 1 created, 0 the name is taken, -1 any other failure.
int createExclusive(const std::string& name) {
#if defined(_WIN32)
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? 0 : -1;
    }
    CloseHandle(handle);
    return 1;
#else
    // 0666 before the umask: the finished file gets the same rights as one made by fopen.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    close(fd);
    return 1;
#endif
}

}  // namespace

std::string createSiblingTemporary(const std::string& targetPath) {
    const std::string folder = folderOf(targetPath);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".qelv-%lu-%u.tmp", processId(), nameCounter.fetch_add(1));
        const std::string name = folder + suffix;
        const int created = createExclusive(name);
        if (created == 1) return name;
        if (created < 0) break;
    }
    return std::string();
}

bool replaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    // POSIX rename replaces an existing file atomically.
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool isSpecialFile(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
#endif
}

bool removeFile(const std::string& path) {
#if defined(_WIN32)
    return DeleteFileA(path.c_str()) != 0;
#else
    return unlink(path.c_str()) == 0;
#endif
}

}  // namespace qelv::platform
