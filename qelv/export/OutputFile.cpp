#include "qelv/export/OutputFile.h"

#include <locale>

namespace qelv {

OutputFile::Buffer::Buffer(platform::FileReplacement& file, bool binary) : file_(file), binary_(binary) {
    // One byte kept free, so overflow() can always store the character it is given.
    setp(data_, data_ + sizeof data_ - 1);
}

bool OutputFile::Buffer::flushAll() {
    const char* begin = pbase();
    const char* const end = pptr();
    bool written = true;
    if (platform::kCarriageReturnLineEnds && !binary_) {
        // Text mode as the C runtime's: LF is stored as CR LF.
        for (const char* at = begin; at != end && written; ++at) {
            if (*at != '\n') continue;
            written = file_.write(begin, static_cast<std::size_t>(at - begin)) && file_.write("\r\n", 2);
            begin = at + 1;
        }
    }
    if (written) written = file_.write(begin, static_cast<std::size_t>(end - begin));
    setp(data_, data_ + sizeof data_ - 1);
    return written;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return flushAll() ? traits_type::not_eof(c) : traits_type::eof();
}

int OutputFile::Buffer::sync() { return flushAll() ? 0 : -1; }

OutputFile::OutputFile(const char* path, platform::ReplacementHook hook, void* hookContext, bool binary)
    : file_(path != nullptr ? path : "", hook, hookContext), buffer_(file_, binary), stream_(&buffer_) {
    // The classic locale keeps any text the stream itself formats free of a host's
    // global C++ locale; the writers format numbers themselves as well.
    stream_.imbue(std::locale::classic());
    if (!file_.isOpen()) stream_.setstate(std::ios::badbit);
}

// An uncommitted temporary goes with file_.
OutputFile::~OutputFile() = default;

bool OutputFile::commit() {
    if (!file_.isOpen()) return false;
    stream_.flush();
    if (!stream_.good()) {
        file_.abandon();
        return false;
    }
    return file_.commit();
}

}  // namespace qelv
