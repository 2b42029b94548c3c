// qelv_result: the counts of a finished conversion and its writers to a file, to memory
// and to a caller's callback, all through the export writers, with the output style
// of the settings the conversion ran with.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <streambuf>

#include "qelv/contours/Surface.h"
#include "qelv/converter/ConverterObjects.h"
#include "qelv/export/EPSWriter.h"
#include "qelv/export/PDFWriter.h"
#include "qelv/export/PSWriter.h"
#include "qelv/export/SVGWriter.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// Turns a finished conversion's vector image into a document and hands it out as a file, a
// malloc'd block or pieces passed to a callback. Each writer entry first has the result and format
// checked, then looks up the format's functions in one table and runs them with the conversion's
// pool and style. Memory and callback output share the stream functions and differ only in the
// stream buffer beneath. Failures come back as a status code, with a sentence stored in the result
// under its mutex; a successful write leaves an earlier sentence in place.
struct Format {
    const char* name;
    bool (*write)(const VectorImage&, std::ostream&, const char*, const WriterOptions&);  // true when written
    bool (*writeFile)(const VectorImage&, const char*, const WriterOptions&);
};

const Format* formatOf(int format) {
    static const Format kFormats[] = {
        {"SVG", &SVGWriter::write, &SVGWriter::writeFile},
        {"EPS", &EPSWriter::write, &EPSWriter::writeFile},
        {"PostScript", &PSWriter::write, &PSWriter::writeFile},
        {"PDF", &PDFWriter::write, &PDFWriter::writeFile},
    };
    // The table is indexed by format - 1, so its order has to follow the public constants: format
    // 2 picks index 1, EPS. Renumbering them stops the build here.
    static_assert(QELV_FORMAT_SVG == 1 && QELV_FORMAT_EPS == 2 && QELV_FORMAT_PS == 3 && QELV_FORMAT_PDF == 4);
    return format >= 1 && format <= 4 ? &kFormats[format - 1] : nullptr;
}

// Collects the document in one growing malloc'd buffer, so that it is handed out
// without a second copy; a failed allocation fails the stream.
class MemoryBuffer final : public std::streambuf {
public:
    ~MemoryBuffer() override { std::free(data_); }

    // The text with a NUL after it; the buffer no longer owns it.
    char* release(std::size_t& size) {
        // One extra byte for the NUL, which the reported size leaves out: an empty document gives
        // a non-null pointer and size 0. If this growth fails, the buffer still owns the text and
        // its destructor frees it.
        if (!reserve(size_ + 1)) return nullptr;
        data_[size_] = '\0';
        size = size_;
        char* data = data_;
        // Ownership has passed to the caller; without this reset the destructor would free the
        // block a second time.
        data_ = nullptr;
        size_ = capacity_ = 0;
        return data;
    }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const auto n = static_cast<std::size_t>(count);
        // All or nothing: a count of 0 tells the stream that the write failed, and the text
        // gathered so far stays intact.
        if (!reserve(size_ + n)) return 0;
        std::memcpy(data_ + size_, text, n);
        size_ += n;
        return count;
    }
    // No put area is ever set, so single characters arrive here and take the same path as blocks.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    bool reserve(std::size_t needed) {
        if (needed <= capacity_) return true;
        // Doubling keeps the number of copies low for many small writes, and a single large write
        // gets exactly what it needs. From 4096 bytes, a need of 4097 gives 8192; a need of 20000
        // then gives 20000, as doubling reaches only 16384.
        const std::size_t capacity = std::max<std::size_t>({needed, capacity_ * 2, 4096});
        void* grown = std::realloc(data_, capacity);
        // A failed realloc leaves the old block valid, so data_ is overwritten only after this
        // test; assigning directly would leak it.
        if (grown == nullptr) return false;
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
        return true;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Hands the document to the caller in pieces of up to 64 KiB; the first non-zero answer
// fails the stream and nothing more is handed over.
class CallbackBuffer final : public std::streambuf {
public:
    CallbackBuffer(qelv_write_fn write, void* user) : write_(write), user_(user) {
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    bool failed() const { return failed_; }

protected:
    // Called when the 64 KiB are full: the piece goes out first, then c becomes the first byte of
    // the emptied buffer. With eof there is no byte to store, only the draining.
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // Passes on the last, partly filled piece when the stream is flushed; the destructor does not
    // do it.
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const auto count = static_cast<std::size_t>(pptr() - pbase());
        // failed_ stays set once raised, and testing it first keeps the callback from being called
        // again after it refused. An empty buffer is no reason for a call either, so the callback
        // never sees a count of 0.
        if (!failed_ && count > 0 && write_(user_, pbase(), count) != 0) failed_ = true;
        setp(buffer_, buffer_ + sizeof buffer_);
        return !failed_;
    }

    qelv_write_fn write_;
    void* user_;
    bool failed_ = false;
    char buffer_[1 << 16];
};

// Writers on several threads may fail at the same time; the lock keeps their texts from mixing,
// and the last one to arrive stays.
void setMessage(qelv_result& result, std::string text) {
    std::lock_guard lock(result.messageMutex);
    result.message = std::move(text);
}

// The checks every writer makes first; QELV_OK when it may write.
int checkWriter(qelv_result* result, int format) {
    // Without a result there is nowhere to leave a sentence, so the status code is all the caller
    // gets.
    if (result == nullptr) return QELV_E_ARGUMENT;
    if (formatOf(format) == nullptr) {
        setMessage(*result, "unknown output format " + std::to_string(format));
        return QELV_E_ARGUMENT;
    }
    return QELV_OK;
}

}  // namespace
}  // namespace qelv

extern "C" {

QELV_CONVERTER_API void qelv_result_free(qelv_result* result) { delete result; }

QELV_CONVERTER_API int qelv_result_width(const qelv_result* result) { return result != nullptr ? result->width : 0; }
QELV_CONVERTER_API int qelv_result_height(const qelv_result* result) { return result != nullptr ? result->height : 0; }
QELV_CONVERTER_API long long qelv_result_grown_regions(const qelv_result* result) {
    return result != nullptr ? result->grownRegions : 0;
}
QELV_CONVERTER_API long long qelv_result_areas(const qelv_result* result) { return result != nullptr ? result->areas : 0; }

QELV_CONVERTER_API int qelv_result_write_file(qelv_result* result, int format, const char* path) {
    if (const int status = qelv::checkWriter(result, format); status != QELV_OK) return status;
    if (path == nullptr) {
        qelv::setMessage(*result, "no output file name (null path)");
        return QELV_E_ARGUMENT;
    }
    // The raw pointer stays valid for the whole write because the result itself holds a share of
    // the pool.
    const qelv::PoolScope pool(result->pool.get());
    try {
        if (!qelv::formatOf(format)->writeFile(*result->vectorImage, path, result->output)) {
            qelv::setMessage(*result, std::string("cannot write ") + path +
                                          " (it could not be created or completely written; nothing was left there)");
            return QELV_E_WRITE;
        }
    } catch (const std::bad_alloc&) {
        qelv::setMessage(*result, std::string("cannot write ") + path + ": out of memory");
        return QELV_E_MEMORY;
    }
    return QELV_OK;
}

QELV_CONVERTER_API int qelv_result_write_memory(qelv_result* result, int format, const char* title, char** data,
                                                size_t* size) {
    // Cleared before any check, so a caller sees null and 0 after every error status and can pass
    // the pointer to qelv_buffer_free regardless.
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (const int status = qelv::checkWriter(result, format); status != QELV_OK) return status;
    if (data == nullptr || size == nullptr) {
        qelv::setMessage(*result, "no place for the output (null pointer)");
        return QELV_E_ARGUMENT;
    }
    const qelv::Format& chosen = *qelv::formatOf(format);
    const qelv::PoolScope pool(result->pool.get());
    try {
        qelv::MemoryBuffer buffer;
        std::ostream out(&buffer);
        std::size_t length = 0;
        char* text = nullptr;
        // The text is released only after a complete write; otherwise the buffer goes out of scope
        // still owning the partial document and frees it.
        if (!chosen.write(*result->vectorImage, out, title, result->output) ||
            (text = buffer.release(length)) == nullptr) {
            qelv::setMessage(*result, std::string("cannot hold the ") + chosen.name + " document in memory");
            return QELV_E_MEMORY;
        }
        *data = text;
        *size = length;
    } catch (const std::bad_alloc&) {
        qelv::setMessage(*result, std::string("cannot hold the ") + chosen.name + " document in memory");
        return QELV_E_MEMORY;
    }
    return QELV_OK;
}

// The block comes from realloc in MemoryBuffer, so it has to go back through free, not delete[].
QELV_CONVERTER_API void qelv_buffer_free(char* data) { std::free(data); }

QELV_CONVERTER_API int qelv_result_write_callback(qelv_result* result, int format, const char* title,
                                                  qelv_write_fn write, void* user) {
    if (const int status = qelv::checkWriter(result, format); status != QELV_OK) return status;
    if (write == nullptr) {
        qelv::setMessage(*result, "no write callback (null pointer)");
        return QELV_E_ARGUMENT;
    }
    const qelv::Format& chosen = *qelv::formatOf(format);
    const qelv::PoolScope pool(result->pool.get());
    try {
        // On the heap, as the object carries its 64 KiB buffer inside it.
        auto buffer = std::make_unique<qelv::CallbackBuffer>(write, user);
        std::ostream out(buffer.get());
        // The flush has to come before failed() is read: it delivers the tail, which the callback
        // can still refuse. If nothing flushes earlier, 150000 bytes arrive as 65536, 65536 and
        // 18928.
        const bool written =
            chosen.write(*result->vectorImage, out, title, result->output) && out.flush() && !buffer->failed();
        if (!written) {
            qelv::setMessage(*result, std::string("the write callback stopped the ") + chosen.name + " output");
            return QELV_E_WRITE;
        }
    } catch (const std::bad_alloc&) {
        qelv::setMessage(*result, "out of memory");
        return QELV_E_MEMORY;
    }
    return QELV_OK;
}

QELV_CONVERTER_API const char* qelv_result_message(const qelv_result* result) {
    if (result == nullptr) return "no result object (null pointer)";
    std::lock_guard lock(const_cast<qelv_result*>(result)->messageMutex);
    return result->message.c_str();
}

}  // extern "C"
