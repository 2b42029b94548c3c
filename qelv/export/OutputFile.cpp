#include "qelv/export/OutputFile.h"

#include <locale>

#include "qelv/platform/FileSystem.h"

namespace qelv {

OutputFile::OutputFile(const char* path, bool binary) : target_(path) {
    const std::ios::openmode mode = std::ios::out | std::ios::trunc | (binary ? std::ios::binary : std::ios::openmode{});
    if (platform::isSpecialFile(target_)) {
        inPlace_ = true;
        stream_.imbue(std::locale::classic());
        stream_.open(target_, mode);
        return;
    }
    temporary_ = platform::createSiblingTemporary(target_);
    if (temporary_.empty()) return;
    // The classic locale keeps any text the stream itself formats free of a host's
    // global C++ locale; the writers format numbers themselves as well.
    stream_.imbue(std::locale::classic());
    stream_.open(temporary_, mode);
    if (!stream_.is_open()) {
        platform::removeFile(temporary_);
        temporary_.clear();
    }
}

OutputFile::~OutputFile() {
    if (temporary_.empty()) return;
    if (stream_.is_open()) stream_.close();
    platform::removeFile(temporary_);
}

bool OutputFile::commit() {
    if (inPlace_) {
        if (!stream_.is_open()) return false;
        stream_.flush();
        const bool written = stream_.good();
        stream_.close();
        return written && !stream_.fail();
    }
    if (temporary_.empty()) return false;
    stream_.flush();
    const bool written = stream_.good();
    stream_.close();
    // close() sets failbit when the final flush or the close itself fails.
    if (!written || stream_.fail() || !platform::replaceFile(temporary_, target_)) {
        platform::removeFile(temporary_);
        temporary_.clear();
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace qelv
