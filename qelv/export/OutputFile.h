// A text file that appears under its name only once it is completely written.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "qelv/platform/FileSystem.h"

namespace qelv {

// Writes into a temporary file beside the target and renames it over the target in
// commit(), so a failed export never leaves a partial file and a successful one
// replaces any existing file whole (platform::FileReplacement: links are written
// through, the old file's mode and owner are kept, anything but a regular file or a
// new name is refused). Without a successful commit the temporary file is removed
// when the object dies.
class OutputFile {
public:
    // hook: the test seam between the steps of the replacement (nullptr: none).
    // binary: no line-end translation (a PDF's byte offsets and compressed streams).
    explicit OutputFile(const char* path, platform::ReplacementHook hook = nullptr, void* hookContext = nullptr,
                        bool binary = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False when the target was refused or the temporary file could not be created.
    bool isOpen() const { return file_.isOpen(); }
    // Text mode unless binary: each "\n" becomes the platform's line end (CR LF on Windows).
    std::ostream& stream() { return stream_; }

    // Flushes, syncs and renames into place; false (and nothing left behind) when any
    // write, the sync or the rename failed.
    bool commit();

private:
    // Buffers the stream's characters and hands them to the replacement's descriptor.
    class Buffer : public std::streambuf {
    public:
        Buffer(platform::FileReplacement& file, bool binary);
        bool flushAll();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        platform::FileReplacement& file_;
        bool binary_;
        char data_[16384];
    };

    platform::FileReplacement file_;
    Buffer buffer_;
    std::ostream stream_;
};

// Runs write(stream) on an OutputFile for path and commits it: true on success, false
// when write reported failure or the file could not be created, written or put in place.
template <typename Write>
bool writeFileAtomically(const char* path, Write&& write, bool binary = false) {
    if (path == nullptr || *path == '\0') return false;
    OutputFile file(path, nullptr, nullptr, binary);
    if (!file.isOpen()) return false;
    if (!write(file.stream())) return false;
    return file.commit();
}

}  // namespace qelv
