// A text file that appears under its name only once it is completely written.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace qelv {

// Writes into a temporary file in the target's folder and renames it over the target
// in commit(), so a failed export never leaves a partial file and a successful one
// replaces any existing file whole. Without a successful commit the temporary file is
// removed when the object dies. A target that is a device or a pipe is written in
// place instead: commit() then only reports whether every write reached it.
class OutputFile {
public:
    explicit OutputFile(const char* path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False when the temporary file could not be created or opened.
    bool isOpen() const { return stream_.is_open(); }
    // Text mode: each "\n" becomes the platform's line end (CR LF on Windows).
    std::ostream& stream() { return stream_; }

    // Flushes, closes and renames into place; false (and nothing left behind) when any
    // write, the close or the rename failed.
    bool commit();

private:
    std::string target_;
    std::string temporary_;
    std::ofstream stream_;
    bool inPlace_ = false;  // a device or pipe, written directly (nothing to rename)
};

// Runs write(stream) on an OutputFile for path and commits it: true on success, false
// when write reported failure or the file could not be created, written or put in place.
template <typename Write>
bool writeFileAtomically(const char* path, Write&& write) {
    if (path == nullptr || *path == '\0') return false;
    OutputFile file(path);
    if (!file.isOpen()) return false;
    if (!write(file.stream())) return false;
    return file.commit();
}

}  // namespace qelv
