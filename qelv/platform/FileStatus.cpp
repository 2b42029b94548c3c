/*
 * Finds out whether a file can be read by checking the path, then stat, then a trial open; the
 * first obstacle decides the kind, and one without a kind of its own stays OtherError with the
 * system's text.
 */
#include "qelv/platform/FileStatus.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qelv::platform {

FileStatus examineFile(const char* path) {
    FileStatus status;
    if (path == nullptr || *path == '\0') {
        status.kind = FileStatus::NotFound;
        return status;
    }
    struct stat info {};
    if (stat(path, &info) != 0) {
        const int error = errno;
        // ENOTDIR means that a file stands where the path needs a folder, as in "a.png/b".
        if (error == ENOENT || error == ENOTDIR) {
            status.kind = FileStatus::NotFound;
        } else if (error == EACCES) {
            status.kind = FileStatus::PermissionDenied;
        } else {
            status.systemText = std::strerror(error);
        }
        return status;
    }
    // Tested before the open, because fopen for reading can succeed on a folder.
    if (S_ISDIR(info.st_mode)) {
        status.kind = FileStatus::IsFolder;
        return status;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        const int error = errno;
        if (error == EACCES || error == EPERM) status.kind = FileStatus::PermissionDenied;
        else status.systemText = std::strerror(error);
        return status;
    }
    std::fclose(file);
    status.size = static_cast<std::uint64_t>(info.st_size);
    // Only a regular file counts as empty: a pipe or device may report size 0 and still deliver
    // data.
    status.kind = (S_ISREG(info.st_mode) && info.st_size == 0) ? FileStatus::Empty : FileStatus::Readable;
    return status;
}

}  // namespace qelv::platform
