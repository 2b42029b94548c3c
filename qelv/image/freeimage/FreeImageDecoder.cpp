// The picture decoder over Debian's FreeImage (the Linux build).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "qelv/image/DecoderBackend.h"
#include "qelv/image/DecoderSupport.h"
#include "qelv/image/PictureDecoder.h"
#include "qelv/image/PictureHeader.h"
#include "qelv/image/freeimage/ChildDecoder.h"
#include "qelv/image/freeimage/FreeImageLibrary.h"

namespace qelv {
namespace {

// FreeImage's functions; only called once freeimage::api() has been found non-null.
const freeimage::Api& fi() { return *freeimage::api(); }

// FreeImage finds a name's format with strtok over each plugin's extension list, and
// strtok keeps its place in one process-wide variable: two threads asking at once read
// each other's freed copies (the address sanitizer caught it with several conversions
// running). So the question is asked by one thread at a time.
FREE_IMAGE_FORMAT formatOfFileName(const char* name) {
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    return fi().GetFIFFromFilename(name);
}

using decoder::refusal;

struct FormatPair {
    PictureFormat format;
    FREE_IMAGE_FORMAT fif;
};

// FreeImage tells the raw and text flavours of the portable maps apart; the stage does not.
constexpr FormatPair kFormats[] = {
    {PictureFormat::Bmp, FIF_BMP},        {PictureFormat::Ico, FIF_ICO},     {PictureFormat::Jpeg, FIF_JPEG},
    {PictureFormat::Jng, FIF_JNG},        {PictureFormat::Koala, FIF_KOALA}, {PictureFormat::Iff, FIF_LBM},
    {PictureFormat::Mng, FIF_MNG},        {PictureFormat::Pbm, FIF_PBM},     {PictureFormat::Pbm, FIF_PBMRAW},
    {PictureFormat::Pcd, FIF_PCD},        {PictureFormat::Pcx, FIF_PCX},     {PictureFormat::Pgm, FIF_PGM},
    {PictureFormat::Pgm, FIF_PGMRAW},     {PictureFormat::Png, FIF_PNG},     {PictureFormat::Ppm, FIF_PPM},
    {PictureFormat::Ppm, FIF_PPMRAW},     {PictureFormat::SunRaster, FIF_RAS}, {PictureFormat::Tga, FIF_TARGA},
    {PictureFormat::Tiff, FIF_TIFF},      {PictureFormat::Wbmp, FIF_WBMP},   {PictureFormat::Psd, FIF_PSD},
    {PictureFormat::Cut, FIF_CUT},        {PictureFormat::Xbm, FIF_XBM},     {PictureFormat::Xpm, FIF_XPM},
    {PictureFormat::Dds, FIF_DDS},        {PictureFormat::Gif, FIF_GIF},     {PictureFormat::Hdr, FIF_HDR},
    {PictureFormat::FaxG3, FIF_FAXG3},    {PictureFormat::Sgi, FIF_SGI},     {PictureFormat::Exr, FIF_EXR},
    {PictureFormat::J2k, FIF_J2K},        {PictureFormat::Jp2, FIF_JP2},     {PictureFormat::Pfm, FIF_PFM},
    {PictureFormat::Pict, FIF_PICT},      {PictureFormat::CameraRaw, FIF_RAW}, {PictureFormat::WebP, FIF_WEBP},
    {PictureFormat::Jxr, FIF_JXR},
};

PictureFormat toFormat(FREE_IMAGE_FORMAT fif) {
    for (const FormatPair& pair : kFormats)
        if (pair.fif == fif) return pair.format;
    return PictureFormat::Unknown;
}

// The first FreeImage format of the stage's format (the plain and raw flavours of the
// portable maps share one decoder).
FREE_IMAGE_FORMAT toFif(PictureFormat format) {
    for (const FormatPair& pair : kFormats)
        if (pair.format == format) return pair.fif;
    return FIF_UNKNOWN;
}

bool holdsFloatSamples(FREE_IMAGE_TYPE type) {
    return type == FIT_FLOAT || type == FIT_DOUBLE || type == FIT_COMPLEX || type == FIT_RGBF || type == FIT_RGBAF;
}

// Decoder messages (FreeImage's, and libtiff's, which would otherwise go to standard
// error) go to the warning receiver of the decode running on this thread, or nowhere.
thread_local const std::function<void(const std::string&)>* currentWarning = nullptr;

// Called from the decoders' C code, which no exception may cross: a message that cannot
// be stored is dropped.
void forward(const char* text) noexcept {
    try {
        if (currentWarning != nullptr && *currentWarning) (*currentWarning)(text);
    } catch (...) {
    }
}
void freeImageMessage(FREE_IMAGE_FORMAT, const char* message) { forward(message != nullptr ? message : ""); }
void tiffMessage(const char* module, const char* format, va_list arguments) {
    char line[512];
    const int prefix = std::snprintf(line, sizeof line, "%s: ", module != nullptr ? module : "TIFF");
    std::vsnprintf(line + prefix, sizeof line - static_cast<std::size_t>(prefix), format, arguments);
    forward(line);
}

// Routes the messages for the length of one decode.
class WarningScope {
public:
    explicit WarningScope(const DecodeOptions& options) : previous_(currentWarning) {
        static std::once_flag installed;
        std::call_once(installed, [] {
            fi().SetOutputMessage(&freeImageMessage);
            if (fi().TIFFSetWarningHandler != nullptr) fi().TIFFSetWarningHandler(&tiffMessage);
            if (fi().TIFFSetErrorHandler != nullptr) fi().TIFFSetErrorHandler(&tiffMessage);
        });
        currentWarning = &options.warning;
    }
    WarningScope(const WarningScope&) = delete;
    WarningScope& operator=(const WarningScope&) = delete;
    ~WarningScope() { currentWarning = previous_; }

private:
    const std::function<void(const std::string&)>* previous_;
};

// Owns a FreeImage bitmap for the length of a scope.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { fi().Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const { fi().CloseMemory(memory); }
};

// The input as FreeImage reads it: a file by name, or a memory stream over the caller's bytes.
class Source {
public:
    explicit Source(const EncodedPicture& input) : input_(input) {
        // FreeImage only reads from the stream; its interface wants a non-const pointer.
        if (input.path == nullptr && input.bytes != nullptr)
            memory_.reset(fi().OpenMemory(const_cast<BYTE*>(input.bytes), static_cast<DWORD>(input.size)));
    }
    bool usable() const { return input_.path != nullptr || memory_ != nullptr; }
    const char* name() const { return input_.name != nullptr ? input_.name : input_.path; }

    Bitmap load(FREE_IMAGE_FORMAT fif, int flags) const {
        if (input_.path != nullptr) return Bitmap(fi().Load(fif, input_.path, flags));
        fi().SeekMemory(memory_.get(), 0, SEEK_SET);
        return Bitmap(fi().LoadFromMemory(fif, memory_.get(), flags));
    }

    // The same load through reads this code makes itself, so that each one can report
    // progress and give up on a cancel (then cancelled is set).
    Bitmap watchedLoad(FREE_IMAGE_FORMAT fif, int flags, const DecodeOptions& options, bool& cancelled) const;

    // The first bytes (at most kHeaderPrefixSize) and the whole length; empty when the
    // input cannot be read.
    std::vector<std::uint8_t> prefix(std::uint64_t* totalSize = nullptr) const {
        std::vector<std::uint8_t> bytes;
        if (input_.path == nullptr) {
            const std::size_t count = input_.size < kHeaderPrefixSize ? input_.size : kHeaderPrefixSize;
            bytes.assign(input_.bytes, input_.bytes + count);
            if (totalSize != nullptr) *totalSize = input_.size;
            return bytes;
        }
        std::FILE* file = std::fopen(input_.path, "rb");
        if (file == nullptr) return bytes;
        bytes.resize(kHeaderPrefixSize);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        if (totalSize != nullptr) {
            *totalSize = bytes.size();
            if (bytes.size() == kHeaderPrefixSize && std::fseek(file, 0, SEEK_END) == 0) {
                const long end = std::ftell(file);
                if (end > 0) *totalSize = static_cast<std::uint64_t>(end);
            }
        }
        std::fclose(file);
        return bytes;
    }

private:
    const EncodedPicture& input_;
    std::unique_ptr<FIMEMORY, MemoryDeleter> memory_;
};

// The input as the decoder reads it when watched: a file or the caller's bytes, the
// furthest position read, and the progress last reported.
struct WatchedStream {
    std::FILE* file = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::uint64_t furthest = 0;
    float reported = -1.0f;
    const DecodeOptions* options = nullptr;
    bool cancelled = false;
};

unsigned DLL_CALLCONV watchedRead(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto& stream = *static_cast<WatchedStream*>(handle);
    if (stream.options->cancel != nullptr && stream.options->cancel->load(std::memory_order_relaxed) != 0) {
        stream.cancelled = true;
        return 0;  // the decoder sees the end of its input and stops
    }
    std::size_t items = 0;
    if (stream.file != nullptr) {
        items = std::fread(buffer, size, count, stream.file);
    } else if (size != 0) {
        const std::uint64_t left = stream.position < stream.size ? stream.size - stream.position : 0;
        items = static_cast<std::size_t>(std::min<std::uint64_t>(count, left / size));
        std::memcpy(buffer, stream.bytes + stream.position, items * size);
    }
    stream.position += static_cast<std::uint64_t>(items) * size;
    if (stream.position > stream.furthest) stream.furthest = stream.position;
    if (stream.options->progress && stream.size > 0) {
        const float fraction = static_cast<float>(static_cast<double>(stream.furthest) / static_cast<double>(stream.size));
        if (fraction >= stream.reported + 0.01f || (fraction >= 1.0f && stream.reported < 1.0f)) {
            stream.reported = fraction;
            try {
                stream.options->progress(fraction > 1.0f ? 1.0f : fraction);
            } catch (...) {  // nothing may cross the decoder's C code
            }
        }
    }
    return static_cast<unsigned>(items);
}

unsigned DLL_CALLCONV refuseWrite(void*, unsigned, unsigned, fi_handle) { return 0; }

int DLL_CALLCONV watchedSeek(fi_handle handle, long offset, int origin) {
    auto& stream = *static_cast<WatchedStream*>(handle);
    if (stream.file != nullptr) {
        if (std::fseek(stream.file, offset, origin) != 0) return -1;
        const long at = std::ftell(stream.file);
        stream.position = at < 0 ? 0 : static_cast<std::uint64_t>(at);
        return 0;
    }
    const std::int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<std::int64_t>(stream.position)
                                                                          : static_cast<std::int64_t>(stream.size);
    const std::int64_t target = base + offset;
    if (target < 0) return -1;
    stream.position = static_cast<std::uint64_t>(target);
    return 0;
}

long DLL_CALLCONV watchedTell(fi_handle handle) {
    return static_cast<long>(static_cast<WatchedStream*>(handle)->position);
}

Bitmap Source::watchedLoad(FREE_IMAGE_FORMAT fif, int flags, const DecodeOptions& options, bool& cancelled) const {
    WatchedStream stream;
    stream.options = &options;
    if (input_.path != nullptr) {
        stream.file = std::fopen(input_.path, "rb");
        if (stream.file == nullptr) return Bitmap();
        if (std::fseek(stream.file, 0, SEEK_END) == 0) {
            const long end = std::ftell(stream.file);
            stream.size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        }
        std::fseek(stream.file, 0, SEEK_SET);
    } else {
        stream.bytes = input_.bytes;
        stream.size = input_.size;
    }
    FreeImageIO io{&watchedRead, &refuseWrite, &watchedSeek, &watchedTell};
    Bitmap bitmap(fi().LoadFromHandle(fif, &io, &stream, flags));
    if (stream.file != nullptr) std::fclose(stream.file);
    cancelled = stream.cancelled;
    return bitmap;
}

// The checks made before the decoder allocates any pixel memory: the size the header
// announces, against the limit, and the headers the decoder is known to mishandle.
// None when the picture may be decoded.
DecodedPicture checkHeader(const Source& source, PictureFormat format, const DecodeOptions& options,
                           bool* sizeKnown = nullptr) {
    const FREE_IMAGE_FORMAT fif = toFif(format);
    if (sizeKnown != nullptr) *sizeKnown = false;
    DecodedPicture header;
    header.format = format;
    // FreeImage reads the header without the pixels where the format allows; for the
    // formats whose decoder cannot do that (GIF, WBMP...) the header is read here, since
    // the decoder would allocate the announced size before finding out that the data is
    // missing.
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool known = false;
    if (fi().FIFSupportsNoPixels(fif)) {
        const Bitmap bitmap = source.load(fif, FIF_LOAD_NOPIXELS);
        if (!bitmap) return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " header cannot be read", format);
        width = fi().GetWidth(bitmap.get());
        height = fi().GetHeight(bitmap.get());
        known = true;
        if (holdsFloatSamples(fi().GetImageType(bitmap.get())))
            return refusal(DecodeError::FormatNotRead,
                           "it is " + withArticle(format) +
                               " picture of floating-point samples; only pictures of 8 or 16-bit samples are read",
                           format);
    } else if (hasHeaderReader(format)) {
        const std::vector<std::uint8_t> prefix = source.prefix();
        const auto declared = readDeclaredSize(format, prefix.data(), prefix.size());
        if (!declared) return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " header cannot be read", format);
        width = declared->width;
        height = declared->height;
        known = true;
    }
    if (known && !decoder::fitsLimit(width, height, options.maxPixels))
        return decoder::sizeRefusal(width, height, options.maxPixels, format);
    if (known && hasMinimumSize(format)) {
        std::uint64_t totalSize = 0;
        const std::vector<std::uint8_t> prefix = source.prefix(&totalSize);
        const auto minimum = minimumFileSize(format, prefix.data(), prefix.size(), width, height);
        if (minimum && totalSize < *minimum)
            return refusal(DecodeError::Truncated,
                           "it is truncated: " + std::to_string(totalSize) + " bytes, too few for the " +
                               std::to_string(width) + " x " + std::to_string(height) + " pixels its " +
                               formatName(format) + " header announces (at least " + std::to_string(*minimum) +
                               " bytes)",
                           format);
    }
    // Headers that the decoder is known to mishandle (reading past its own buffers) are
    // refused rather than handed to it.
    if (hasHeaderCheck(format)) {
        std::uint64_t totalSize = 0;
        const std::vector<std::uint8_t> prefix = source.prefix(&totalSize);
        if (!headerIsDecodable(format, prefix.data(), prefix.size(), totalSize))
            return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " header is damaged", format);
    }
    if (known) {
        header.width = static_cast<std::int32_t>(width);
        header.height = static_cast<std::int32_t>(height);
        if (options.sizeKnown) options.sizeKnown(header.width, header.height);
    }
    if (sizeKnown != nullptr) *sizeKnown = known;
    return header;
}

// A grey picture of 16-bit samples as 8-bit grey, keeping each sample's high byte (as
// the conversion of 16-bit colour pictures does); null when memory runs out.
Bitmap narrowGrey16(FIBITMAP* grey) {
    const unsigned width = fi().GetWidth(grey);
    const unsigned height = fi().GetHeight(grey);
    Bitmap narrow(fi().Allocate(static_cast<int>(width), static_cast<int>(height), 8, 0, 0, 0));
    if (!narrow) return narrow;
    RGBQUAD* palette = fi().GetPalette(narrow.get());
    for (unsigned i = 0; i < 256; ++i) {
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
        palette[i].rgbReserved = 0;
    }
    for (unsigned y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const std::uint16_t*>(fi().GetScanLine(grey, static_cast<int>(y)));
        BYTE* target = fi().GetScanLine(narrow.get(), static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x) target[x] = static_cast<BYTE>(source[x] >> 8);
    }
    return narrow;
}

// Load flags: the EXIF orientation turns a JPEG when asked for.
int loadFlags(PictureFormat format, const DecodeOptions& options) {
    return (format == PictureFormat::Jpeg && options.applyOrientation) ? JPEG_EXIFROTATE : 0;
}

bool cancelRequested(const DecodeOptions& options) {
    return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed) != 0;
}

// Rows copied between two looks at the cancel flag: a few milliseconds' work.
constexpr std::int32_t kRowsPerCancelCheck = 256;

// Decodes a checked input into rows of the requested layout. After the input is read,
// the conversions of a large picture take about as long again: the cancel flag is looked
// at between them and while the rows are copied.
DecodedPicture decodeChecked(const Source& source, PictureFormat format, const DecodeOptions& options) {
    const FREE_IMAGE_FORMAT fif = toFif(format);
    // Unwatched unless asked for: the plain load is what the classic interface always made.
    bool cancelled = false;
    Bitmap loaded = (options.progress || options.cancel != nullptr)
                        ? source.watchedLoad(fif, loadFlags(format, options), options, cancelled)
                        : source.load(fif, loadFlags(format, options));
    if (cancelled || cancelRequested(options)) return refusal(DecodeError::Cancelled, "the decode was cancelled", format);
    if (!loaded || !fi().HasPixels(loaded.get()))
        return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " decoder cannot read it", format);
    if (holdsFloatSamples(fi().GetImageType(loaded.get())))
        return refusal(DecodeError::FormatNotRead,
                       "it is " + withArticle(format) +
                           " picture of floating-point samples; only pictures of 8 or 16-bit samples are read",
                       format);
    if (fi().GetImageType(loaded.get()) == FIT_UINT16) {
        loaded = narrowGrey16(loaded.get());
        if (!loaded) return refusal(DecodeError::OutOfMemory, "there is not enough memory for the pixels", format);
    }
    // Whatever the depth (1, 4, 8 bits with a palette, 24, 32...), work on 32-bit pixels
    // stored blue, green, red, alpha; the loaded bitmap is released at once.
    Bitmap converted(fi().ConvertTo32Bits(loaded.get()));
    loaded.reset();
    if (cancelRequested(options)) return refusal(DecodeError::Cancelled, "the decode was cancelled", format);
    if (!converted)
        return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " pixels cannot be converted to 8-bit colour", format);

    const std::int64_t height = fi().GetHeight(converted.get());
    const std::int64_t width = fi().GetWidth(converted.get());
    if (fi().GetBits(converted.get()) == nullptr)
        return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " decoder gave no pixels", format);
    if (!decoder::fitsLimit(width, height, options.maxPixels))
        return decoder::sizeRefusal(width, height, options.maxPixels, format);

    DecodedPicture picture = decoder::allocateRows(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                                   options.layout, format);
    if (!picture.ok()) return picture;
    // FreeImage stores the bottom row first; the rows here keep the top row first.
    const bool alpha = options.layout == PixelLayout::Rgba;
    const std::size_t step = static_cast<std::size_t>(options.layout);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        if (y % kRowsPerCancelCheck == 0 && cancelRequested(options))
            return refusal(DecodeError::Cancelled, "the decode was cancelled", format);
        const BYTE* source = fi().GetScanLine(converted.get(), picture.height - 1 - y);
        std::uint8_t* target = picture.pixels.get() + static_cast<std::size_t>(y) * picture.rowBytes();
        for (std::int32_t x = 0; x < picture.width; ++x, source += 4, target += step) {
            target[0] = source[FI_RGBA_RED];
            target[1] = source[FI_RGBA_GREEN];
            target[2] = source[FI_RGBA_BLUE];
            if (alpha) target[3] = source[FI_RGBA_ALPHA];
        }
    }
    return picture;
}


// True, with the rewritten file in out, for a BMP of a version 4 or 5 header.
bool bmpWithLaterHeader(const EncodedPicture& input, std::vector<std::uint8_t>& out) {
    if (input.path == nullptr) return bmpWithVersion3Header(input.bytes, input.size, out);
    std::FILE* file = std::fopen(input.path, "rb");
    if (file == nullptr) return false;
    std::uint8_t start[18];
    const bool later = std::fread(start, 1, sizeof start, file) == sizeof start && start[0] == 'B' && start[1] == 'M' &&
                       (start[14] == 108 || start[14] == 124) && start[15] == 0 && start[16] == 0 && start[17] == 0;
    std::vector<std::uint8_t> whole;
    if (later) {
        whole.assign(start, start + sizeof start);
        std::uint8_t chunk[65536];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) whole.insert(whole.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return later && bmpWithVersion3Header(whole.data(), whole.size(), out);
}

// Decodes in this process.
DecodedPicture decodeHere(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format,
                          bool headerOnly) {
    if (freeimage::api() == nullptr) return refusal(DecodeError::FormatNotRead, freeimage::loadFailure(), format);
    // A BMP with a version 4 or 5 header is handed to the decoder with the version 3
    // header those begin with (the decoder reads only that one).
    std::vector<std::uint8_t> rewritten;
    EncodedPicture plain = input;
    if (format == PictureFormat::Bmp && bmpWithLaterHeader(input, rewritten)) {
        plain.path = nullptr;
        plain.bytes = rewritten.data();
        plain.size = rewritten.size();
        if (plain.name == nullptr) plain.name = input.path;
    }
    const WarningScope warnings(options);
    const Source source(plain);
    if (!source.usable()) return refusal(DecodeError::Unopenable, "it cannot be read", format);
    bool sizeKnown = false;
    DecodedPicture header = checkHeader(source, format, options, &sizeKnown);
    if (!header.ok() || (headerOnly && sizeKnown)) return header;
    DecodedPicture decoded = decodeChecked(source, format, options);
    // Without a header-only read for this format, the size is that of the decoded picture.
    if (headerOnly) decoded.pixels.reset();
    return decoded;
}

}  // namespace

namespace backend {

DecodedPicture decode(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format) {
    if (options.isolateUntrusted && !isTrustedFormat(format)) return decodeInChild(input, options, format, false);
    return decodeHere(input, options, format, false);
}

DecodedPicture readHeader(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format) {
    if (options.isolateUntrusted && !isTrustedFormat(format)) return decodeInChild(input, options, format, true);
    return decodeHere(input, options, format, true);
}

}  // namespace backend

PictureFormat formatFromName(const char* name) {
    if (name == nullptr || freeimage::api() == nullptr) return PictureFormat::Unknown;
    return toFormat(formatOfFileName(name));
}

bool decodesFormat(PictureFormat format) {
    if (freeimage::api() == nullptr) return false;
    for (const FormatPair& pair : kFormats)
        if (pair.format == format) return fi().FIFSupportsReading(pair.fif) != 0;
    return false;
}

bool isTrustedFormat(PictureFormat format) {
    // The formats whose decoders showed no crash and no hang over the mutation campaign
    // (tools/mutation-campaign.py, table in README); every other one runs in a child.
    switch (format) {
        case PictureFormat::Png:
        case PictureFormat::Jpeg:
        case PictureFormat::Gif:
        case PictureFormat::Tiff:
        case PictureFormat::Tga:
        case PictureFormat::Pbm:
        case PictureFormat::Pgm:
        case PictureFormat::Ppm:
        case PictureFormat::WebP:
        case PictureFormat::Bmp:
            return true;
        default:
            return false;
    }
}

}  // namespace qelv
