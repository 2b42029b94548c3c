// The picture decoder over Debian's FreeImage (the Linux build).
#include <FreeImage.h>

#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "qelv/image/DecoderSupport.h"
#include "qelv/image/PictureDecoder.h"
#include "qelv/image/PictureHeader.h"

namespace qelv {
namespace {

// FreeImage finds a name's format with strtok over each plugin's extension list, and
// strtok keeps its place in one process-wide variable: two threads asking at once read
// each other's freed copies (the address sanitizer caught it with several conversions
// running). So the question is asked by one thread at a time.
FREE_IMAGE_FORMAT formatOfFileName(const char* name) {
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    return FreeImage_GetFIFFromFilename(name);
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

// Owns a FreeImage bitmap for the length of a scope.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};

// The input as FreeImage reads it: a file by name, or a memory stream over the caller's bytes.
class Source {
public:
    explicit Source(const EncodedPicture& input) : input_(input) {
        // FreeImage only reads from the stream; its interface wants a non-const pointer.
        if (input.path == nullptr && input.bytes != nullptr)
            memory_.reset(FreeImage_OpenMemory(const_cast<BYTE*>(input.bytes), static_cast<DWORD>(input.size)));
    }
    bool usable() const { return input_.path != nullptr || memory_ != nullptr; }
    const char* name() const { return input_.name != nullptr ? input_.name : input_.path; }

    Bitmap load(FREE_IMAGE_FORMAT fif, int flags) const {
        if (input_.path != nullptr) return Bitmap(FreeImage_Load(fif, input_.path, flags));
        FreeImage_SeekMemory(memory_.get(), 0, SEEK_SET);
        return Bitmap(FreeImage_LoadFromMemory(fif, memory_.get(), flags));
    }

    FREE_IMAGE_FORMAT formatFromContent() const {
        if (input_.path != nullptr) return FreeImage_GetFileType(input_.path, 0);
        FreeImage_SeekMemory(memory_.get(), 0, SEEK_SET);
        return FreeImage_GetFileTypeFromMemory(memory_.get(), 0);
    }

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

FREE_IMAGE_FORMAT chooseFormat(const Source& source, const DecodeOptions& options) {
    const char* name = source.name();
    if (options.formatChoice == FormatChoice::ByContent) {
        const FREE_IMAGE_FORMAT fromContent = source.formatFromContent();
        if (fromContent != FIF_UNKNOWN) return fromContent;
    }
    return name != nullptr ? formatOfFileName(name) : FIF_UNKNOWN;
}

// The checks made before the decoder allocates any pixel memory: the size the header
// announces, against the limit, and the headers the decoder is known to mishandle.
// None when the picture may be decoded.
DecodedPicture checkHeader(const Source& source, FREE_IMAGE_FORMAT fif, const DecodeOptions& options,
                           bool* sizeKnown = nullptr) {
    const PictureFormat format = toFormat(fif);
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
    if (FreeImage_FIFSupportsNoPixels(fif)) {
        const Bitmap bitmap = source.load(fif, FIF_LOAD_NOPIXELS);
        if (!bitmap) return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " header cannot be read", format);
        width = FreeImage_GetWidth(bitmap.get());
        height = FreeImage_GetHeight(bitmap.get());
        known = true;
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
    }
    if (sizeKnown != nullptr) *sizeKnown = known;
    return header;
}

// The chosen format, or the refusal of an input whose format is unknown.
DecodedPicture startDecode(const Source& source, const DecodeOptions& options, FREE_IMAGE_FORMAT* fif) {
    if (!source.usable()) return refusal(DecodeError::Unopenable, "no picture was given");
    *fif = chooseFormat(source, options);
    if (*fif == FIF_UNKNOWN) {
        return refusal(DecodeError::NotAPicture, options.formatChoice == FormatChoice::ByName
                                                     ? "the file name names no picture format that is read"
                                                     : "the content is of no picture format that is read");
    }
    return {};
}

// Decodes a checked input into rows of the requested layout.
DecodedPicture decodeChecked(const Source& source, FREE_IMAGE_FORMAT fif, const DecodeOptions& options) {
    const PictureFormat format = toFormat(fif);
    Bitmap loaded = source.load(fif, 0);
    if (!loaded || !FreeImage_HasPixels(loaded.get()))
        return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " decoder cannot read it", format);
    // Whatever the depth (1, 4, 8 bits with a palette, 24, 32...), work on 32-bit pixels
    // stored blue, green, red, alpha; the loaded bitmap is released at once.
    Bitmap converted(FreeImage_ConvertTo32Bits(loaded.get()));
    loaded.reset();
    if (!converted)
        return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " pixels cannot be converted to 8-bit colour", format);

    const std::int64_t height = FreeImage_GetHeight(converted.get());
    const std::int64_t width = FreeImage_GetWidth(converted.get());
    if (FreeImage_GetBits(converted.get()) == nullptr)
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
        const BYTE* source = FreeImage_GetScanLine(converted.get(), picture.height - 1 - y);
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

}  // namespace

DecodedPicture decodePicture(const EncodedPicture& input, const DecodeOptions& options) {
    try {
        const Source source(input);
        FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
        DecodedPicture refused = startDecode(source, options, &fif);
        if (!refused.ok()) return refused;
        refused = checkHeader(source, fif, options);
        if (!refused.ok()) return refused;
        return decodeChecked(source, fif, options);
    } catch (const std::bad_alloc&) {
        return refusal(DecodeError::OutOfMemory, "not enough memory to decode the picture");
    }
}

DecodedPicture readPictureHeader(const EncodedPicture& input, const DecodeOptions& options) {
    try {
        const Source source(input);
        FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
        DecodedPicture refused = startDecode(source, options, &fif);
        if (!refused.ok()) return refused;
        bool sizeKnown = false;
        DecodedPicture header = checkHeader(source, fif, options, &sizeKnown);
        if (!header.ok() || sizeKnown) return header;
        // No header-only read for this format: the size is that of the decoded picture.
        DecodedPicture decoded = decodeChecked(source, fif, options);
        decoded.pixels.reset();
        return decoded;
    } catch (const std::bad_alloc&) {
        return refusal(DecodeError::OutOfMemory, "not enough memory to read the picture");
    }
}

PictureFormat formatFromName(const char* name) {
    return name != nullptr ? toFormat(formatOfFileName(name)) : PictureFormat::Unknown;
}

bool decodesFormat(PictureFormat format) {
    for (const FormatPair& pair : kFormats)
        if (pair.format == format) return FreeImage_FIFSupportsReading(pair.fif) != 0;
    return false;
}

}  // namespace qelv
