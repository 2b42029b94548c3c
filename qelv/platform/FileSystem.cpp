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
#include <vector>
#endif

namespace qelv::platform {
namespace {

// Candidates per call before giving up; a collision needs another file with our
// process id and counter, so more than one attempt is already rare.
constexpr int kAttempts = 100;

std::atomic<unsigned> nameCounter{0};

unsigned long processId() {
#if defined(_WIN32)
    return static_cast<unsigned long>(GetCurrentProcessId());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::string freshTemporaryName() {
    char name[64];
    std::snprintf(name, sizeof name, ".qelv-%lu-%u.tmp", processId(), nameCounter.fetch_add(1));
    return name;
}

}  // namespace

#if !defined(_WIN32)

// ---- POSIX: every step after the name look-up goes through descriptors ----

namespace {

// The most symbolic links followed from one target, as the kernel's own path walk.
constexpr int kLinkHops = 40;

// "a/b/c" -> "a/b" and "c"; "c" -> "" and "c"; "/c" -> "/" and "c".
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) {
        folder.clear();
        name = path;
        return;
    }
    folder = cut == 0 ? std::string("/") : path.substr(0, cut);
    name = path.substr(cut + 1);
}

// folder relative to base (ignored for an absolute folder); "" is base itself.
int openFolder(int base, const std::string& folder) {
    return openat(base, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool readLink(int folder, const std::string& name, std::string& text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        if (buffer.size() > 65536) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// The rule of the kernel's protected_symlinks, which a walk by readlinkat bypasses,
// taken to every folder that everybody may write, sticky or not: there only a link of
// our own or of the folder's owner is followed. Anyone could have planted the others,
// and following them would let them aim the export at any file we may write.
bool mayFollow(int folder, const struct stat& link) {
    struct stat info {};
    if (fstat(folder, &info) != 0) return false;
    const bool shared = (info.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == info.st_uid;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

struct FileReplacement::Handles {
    int folder = -1;            // the folder of the final file
    int file = -1;              // the temporary, created here
    std::string folderPath;     // the same folder as a path, for the hook
    std::string finalName;      // inside folder
    std::string temporaryName;  // inside folder
    bool existed = false;
    struct stat old {};  // the file being replaced, when existed
    bool failed = false;
    ReplacementHook hook = nullptr;
    void* hookContext = nullptr;

    void step(ReplacementStep which) const {
        if (hook != nullptr) hook(which, joinPath(folderPath, temporaryName), hookContext);
    }

    // True while the temporary's name still leads to the file behind our descriptor.
    bool temporaryIsOurs() const {
        struct stat byName {}, byHandle {};
        return fstatat(folder, temporaryName.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file, &byHandle) == 0 &&
               sameFile(byName, byHandle);
    }

    // Removes the temporary unless someone else's file now has its name.
    void discard() {
        if (file < 0) return;
        if (temporaryIsOurs()) unlinkat(folder, temporaryName.c_str(), 0);
        close(file);
        file = -1;
    }

    // Follows links from (folder, finalName) to the file to replace; false to refuse.
    bool resolve() {
        for (int hop = 0;; ++hop) {
            struct stat info {};
            if (fstatat(folder, finalName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT && hop == 0;  // a new file; after a link: a dangling link
            if (S_ISREG(info.st_mode)) {
                existed = true;
                old = info;
                // A file the process may not write is not replaced behind its back.
                return faccessat(folder, finalName.c_str(), W_OK, AT_EACCESS) == 0;
            }
            if (!S_ISLNK(info.st_mode) || hop == kLinkHops || !mayFollow(folder, info)) return false;
            std::string text, linkFolder, linkName;
            if (!readLink(folder, finalName, text)) return false;
            splitPath(text, linkFolder, linkName);
            if (linkName.empty()) return false;  // "dir/": a folder, never a file to replace
            if (!linkFolder.empty()) {
                const int next = openFolder(folder, linkFolder);
                if (next < 0) return false;
                close(folder);
                folder = next;
                folderPath = linkFolder.front() == '/' ? linkFolder : joinPath(folderPath, linkFolder);
            }
            finalName = linkName;
        }
    }

    bool createTemporary() {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            temporaryName = freshTemporaryName();
            // 0666 before the umask: a new file gets the same rights as one made by fopen.
            file = openat(folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (file >= 0) return true;
            if (errno != EEXIST) return false;
        }
        return false;
    }

};

FileReplacement::FileReplacement(const std::string& target, ReplacementHook hook, void* hookContext)
    : handles_(std::make_unique<Handles>()) {
    Handles& h = *handles_;
    h.hook = hook;
    h.hookContext = hookContext;
    if (target.empty()) return;
    splitPath(target, h.folderPath, h.finalName);
    if (h.finalName.empty()) return;  // "out/": a folder, never a file
    h.folder = openFolder(AT_FDCWD, h.folderPath);
    if (h.folder < 0 || !h.resolve() || !h.createTemporary()) return;
    h.step(ReplacementStep::Created);
}

FileReplacement::~FileReplacement() {
    handles_->discard();
    if (handles_->folder >= 0) close(handles_->folder);
}

bool FileReplacement::isOpen() const { return handles_->file >= 0; }

void FileReplacement::abandon() { handles_->discard(); }

bool FileReplacement::write(const char* data, std::size_t size) {
    Handles& h = *handles_;
    if (h.file < 0 || h.failed) return false;
    while (size > 0) {
        const ssize_t written = ::write(h.file, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            h.failed = true;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool FileReplacement::commit() {
    Handles& h = *handles_;
    if (h.file < 0) return false;
    if (h.failed) {
        h.discard();
        return false;
    }
    h.step(ReplacementStep::Written);
    if (h.existed) {
        mode_t mode = h.old.st_mode & 07777;
        // The owner first: a change of owner clears the set-id bits. A process that may
        // not give the file away keeps it, and then sets no set-user-id bit of its own.
        if (fchown(h.file, h.old.st_uid, h.old.st_gid) != 0) {
            mode &= ~static_cast<mode_t>(S_ISUID);
            if (fchown(h.file, static_cast<uid_t>(-1), h.old.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
        }
        if (fchmod(h.file, mode) != 0) {
            h.discard();
            return false;
        }
    }
    if (fsync(h.file) != 0) {
        h.discard();
        return false;
    }
    h.step(ReplacementStep::Synced);
    // Someone who may write this folder could have put another file under the
    // temporary's name; renaming that into place would publish their file.
    if (!h.temporaryIsOurs()) {
        close(h.file);
        h.file = -1;
        return false;
    }
    if (renameat(h.folder, h.temporaryName.c_str(), h.folder, h.finalName.c_str()) != 0) {
        h.discard();
        return false;
    }
    // The check and the rename are two steps: in a folder where others may remove our
    // temporary, their file can still slip in between. Then ours was not put in place,
    // and the export says so.
    struct stat placed {}, ours {};
    const bool published = fstatat(h.folder, h.finalName.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
                           fstat(h.file, &ours) == 0 && sameFile(placed, ours);
    close(h.file);
    h.file = -1;
    if (!published) return false;
    // The new name on disk too; some file systems cannot sync a folder, which changes nothing.
    fsync(h.folder);
    return true;
}

std::FILE* openTraceFile(const char* path) {
    if (path == nullptr) return nullptr;
    // O_NONBLOCK: opening a FIFO must not wait for a reader (it is refused just below).
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return nullptr;
    struct stat info {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
    return file;
}

#else

// ---- Windows: the same steps by name; the DLL's folders are the user's own ----

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

struct FileReplacement::Handles {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string target;
    std::string temporary;
    bool failed = false;
    ReplacementHook hook = nullptr;
    void* hookContext = nullptr;

    void step(ReplacementStep which) const {
        if (hook != nullptr) hook(which, temporary, hookContext);
    }
    void discard() {
        if (file == INVALID_HANDLE_VALUE) return;
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        DeleteFileA(temporary.c_str());
    }
};

FileReplacement::FileReplacement(const std::string& target, ReplacementHook hook, void* hookContext)
    : handles_(std::make_unique<Handles>()) {
    Handles& h = *handles_;
    h.hook = hook;
    h.hookContext = hookContext;
    h.target = target;
    if (target.empty()) return;
    const DWORD attributes = GetFileAttributesA(target.c_str());
    constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kRefused) != 0) return;
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        h.temporary = folder + freshTemporaryName();
        h.file = CreateFileA(h.temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h.file != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return;
    }
    if (h.file != INVALID_HANDLE_VALUE) h.step(ReplacementStep::Created);
}

FileReplacement::~FileReplacement() { handles_->discard(); }

bool FileReplacement::isOpen() const { return handles_->file != INVALID_HANDLE_VALUE; }

void FileReplacement::abandon() { handles_->discard(); }

bool FileReplacement::write(const char* data, std::size_t size) {
    Handles& h = *handles_;
    if (h.file == INVALID_HANDLE_VALUE || h.failed) return false;
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h.file, data, chunk, &written, nullptr) || written == 0) {
            h.failed = true;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool FileReplacement::commit() {
    Handles& h = *handles_;
    if (h.file == INVALID_HANDLE_VALUE) return false;
    if (h.failed) {
        h.discard();
        return false;
    }
    h.step(ReplacementStep::Written);
    if (!FlushFileBuffers(h.file)) {
        h.discard();
        return false;
    }
    h.step(ReplacementStep::Synced);
    CloseHandle(h.file);
    h.file = INVALID_HANDLE_VALUE;
    if (MoveFileExA(h.temporary.c_str(), h.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        DeleteFileA(h.temporary.c_str());
        return false;
    }
    return true;
}

std::FILE* openTraceFile(const char* path) {
    if (path == nullptr) return nullptr;
    // Text mode: every line feed is stored as carriage return and line feed.
    return std::fopen(path, "w");
}

#endif

}  // namespace qelv::platform
