// The file-system calls that differ between POSIX and Windows: replacing a file through
// an exclusively created temporary beside it, and opening the trace log.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace qelv::platform {

// Text files store a line end as CR LF on Windows and as LF elsewhere.
#if defined(_WIN32)
inline constexpr bool kCarriageReturnLineEnds = true;
#else
inline constexpr bool kCarriageReturnLineEnds = false;
#endif

// The points between the steps of a replacement, where a test may interfere with the
// temporary file by its name as an attacker in the same folder could.
enum class ReplacementStep { Created, Written, Synced };
using ReplacementHook = void (*)(ReplacementStep step, const std::string& temporaryPath, void* context);

// Writes a new file and puts it in place of target in one rename, so that target is at
// every moment either the old file or the complete new one.
//
// On POSIX the final name is found first: a symbolic link at target is followed (each
// link's text taken relative to the link's own folder) to the file it names; a dangling
// link, a loop, an existing file that is not a regular file (folder, FIFO, device,
// socket) and an existing file the process may not write are refused. The temporary is
// created beside that final file with O_CREAT|O_EXCL|O_NOFOLLOW and every byte goes
// through that one descriptor, never through a name. commit() syncs it, gives it the old
// file's mode (and owner and group where the process may), checks that the temporary's
// name still leads to the same file, renames it over the final name and checks that the
// final name now leads to it. Any failure removes the temporary (only while its name
// still leads to the file created here). In a folder that everybody may write, only
// links of the process's user or of the folder's owner are followed.
class FileReplacement {
public:
    explicit FileReplacement(const std::string& target, ReplacementHook hook = nullptr, void* hookContext = nullptr);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // False when the target was refused or the temporary could not be created.
    bool isOpen() const;
    // Writes all of data; false (and every later call fails) on the first error.
    bool write(const char* data, std::size_t size);
    // Syncs, fixes mode and owner and renames into place; false when any step failed,
    // and the temporary is gone then too.
    bool commit();
    // Removes the temporary now (nothing is put in place).
    void abandon();

    struct Handles;  // the descriptors or handles of one replacement

private:
    std::unique_ptr<Handles> handles_;
};

// Opens path for the trace log, creating it or emptying an existing regular file, in
// text mode. On POSIX a symbolic link there, or anything but a regular file, is not
// opened (nullptr); a new file gets mode 0644 less the umask, and the descriptor is not
// inherited by child processes. nullptr when the file cannot be opened.
std::FILE* openTraceFile(const char* path);

}  // namespace qelv::platform
