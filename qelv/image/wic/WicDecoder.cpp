// The picture decoder over the Windows Imaging Component (the Windows build). It gives
// the pixels the Linux build gets from FreeImage for the formats both read: the format
// comes from the file name's extension, 16-bit samples keep their high byte.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <memory>
#include <new>

#include "qelv/image/DecoderBackend.h"
#include "qelv/image/DecoderSupport.h"
#include "qelv/image/PictureDecoder.h"

namespace qelv {
namespace {

using decoder::refusal;

// Holds one reference to a COM object and releases it at the end of the scope.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (object_ != nullptr) object_->Release();
    }
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    T** out() { return &object_; }
    void** outVoid() { return reinterpret_cast<void**>(&object_); }

private:
    T* object_ = nullptr;
};

// COM for the length of one load. A thread that already joined a single-threaded
// apartment (an ActiveX host's thread) keeps it: COM is usable there as it is.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

struct Extension {
    const char* text;
    PictureFormat format;
};

constexpr Extension kExtensions[] = {
    {"bmp", PictureFormat::Bmp},   {"dib", PictureFormat::Bmp},   {"png", PictureFormat::Png},
    {"jpg", PictureFormat::Jpeg},  {"jpeg", PictureFormat::Jpeg}, {"jpe", PictureFormat::Jpeg},
    {"jif", PictureFormat::Jpeg},  {"jfif", PictureFormat::Jpeg}, {"gif", PictureFormat::Gif},
    {"tif", PictureFormat::Tiff},  {"tiff", PictureFormat::Tiff}, {"ico", PictureFormat::Ico},
};

const GUID* containerOf(PictureFormat format) {
    switch (format) {
        case PictureFormat::Bmp: return &GUID_ContainerFormatBmp;
        case PictureFormat::Png: return &GUID_ContainerFormatPng;
        case PictureFormat::Jpeg: return &GUID_ContainerFormatJpeg;
        case PictureFormat::Gif: return &GUID_ContainerFormatGif;
        case PictureFormat::Tiff: return &GUID_ContainerFormatTiff;
        case PictureFormat::Ico: return &GUID_ContainerFormatIco;
        default: return nullptr;
    }
}

bool sameTextIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char lowerA = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (lowerA != *b) return false;
    }
    return *a == *b;
}

// The file name as UTF-16 for WIC; the byte string is in the system code page.
std::unique_ptr<wchar_t[]> widen(const char* text) {
    const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (count <= 0) return nullptr;
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[count]);
    if (!wide || MultiByteToWideChar(CP_ACP, 0, text, -1, wide.get(), count) != count) return nullptr;
    return wide;
}

// Largest pixel store this layer makes: CopyPixels counts bytes in 32 unsigned bits, and
// a 32-bit process cannot hold more than this anyway.
constexpr std::uint64_t kMaxBytes = 0x7fffffffu;

// Whatever the stored depth (palette, grey, 24 or 32 bits, with or without alpha), asks
// WIC for blue, green, red, alpha bytes with colours not multiplied by alpha, top row first.
bool copyPixels(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::uint64_t stride,
                std::uint64_t bytes, std::uint8_t* out) {
    ComRef<IWICFormatConverter> converter;
    return SUCCEEDED(factory->CreateFormatConverter(converter.out())) &&
           SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                           0.0, WICBitmapPaletteTypeCustom)) &&
           SUCCEEDED(converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bytes), out));
}

// How a frame of 16 bits per sample stores its samples: count per pixel, and the
// positions of red, green, blue and alpha among them (alpha -1 when absent).
struct DeepLayout {
    int samples;
    int red, green, blue, alpha;
};

bool deepLayoutOf(const WICPixelFormatGUID& format, DeepLayout& layout) {
    if (IsEqualGUID(format, GUID_WICPixelFormat16bppGray)) layout = {1, 0, 0, 0, -1};
    else if (IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)) layout = {3, 0, 1, 2, -1};
    else if (IsEqualGUID(format, GUID_WICPixelFormat48bppBGR)) layout = {3, 2, 1, 0, -1};
    else if (IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA)) layout = {4, 0, 1, 2, 3};
    else if (IsEqualGUID(format, GUID_WICPixelFormat64bppBGRA)) layout = {4, 2, 1, 0, 3};
    else return false;
    return true;
}

// Pictures of 16 bits per sample keep the high byte of each sample, as the conversion to
// 32 bits does on Linux; WIC's own narrowing may round instead. Their samples are read
// as stored, one row at a time, and narrowed here. False when the frame is of no such
// format or cannot be read so: copyPixels then applies.
bool copyDeepPixels(IWICBitmapFrameDecode* frame, UINT width, UINT height, std::uint8_t* out) {
    WICPixelFormatGUID stored{};
    DeepLayout layout{};
    if (FAILED(frame->GetPixelFormat(&stored)) || !deepLayoutOf(stored, layout)) return false;
    const std::size_t samples = static_cast<std::size_t>(layout.samples) * width;
    std::unique_ptr<std::uint16_t[]> row(new (std::nothrow) std::uint16_t[samples]);
    if (!row) return false;
    const UINT rowBytes = static_cast<UINT>(2 * samples);
    for (UINT y = 0; y < height; ++y) {
        const WICRect line{0, static_cast<INT>(y), static_cast<INT>(width), 1};
        if (FAILED(frame->CopyPixels(&line, rowBytes, rowBytes, reinterpret_cast<BYTE*>(row.get())))) return false;
        std::uint8_t* target = out + 4 * static_cast<std::size_t>(y) * width;
        for (UINT x = 0; x < width; ++x, target += 4) {
            const std::uint16_t* source = row.get() + static_cast<std::size_t>(layout.samples) * x;
            target[0] = static_cast<std::uint8_t>(source[layout.blue] >> 8);
            target[1] = static_cast<std::uint8_t>(source[layout.green] >> 8);
            target[2] = static_cast<std::uint8_t>(source[layout.red] >> 8);
            target[3] = layout.alpha < 0 ? 255 : static_cast<std::uint8_t>(source[layout.alpha] >> 8);
        }
    }
    return true;
}


// One frame open for decoding; released in the reverse order of opening.
struct OpenedFrame {
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    UINT width = 0;
    UINT height = 0;
};

// Opens the first frame of the input and reads its size, with the decoder of the format
// chosen (from the name for the classic interface: a file whose contents are of another
// format is then refused).
DecodedPicture openFrame(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format,
                         OpenedFrame& opened) {
    const GUID* container = containerOf(format);
    if (container == nullptr)
        return refusal(DecodeError::FormatNotRead, "it is " + withArticle(format) + " picture, a format that is not read here", format);
    const std::string unreadable = std::string("the ") + formatName(format) + " decoder cannot read it";
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                opened.factory.outVoid())) ||
        FAILED(opened.factory->CreateStream(opened.stream.out())))
        return refusal(DecodeError::Unopenable, "the Windows imaging component is not available", format);
    if (input.path != nullptr) {
        const std::unique_ptr<wchar_t[]> path = widen(input.path);
        if (!path || FAILED(opened.stream->InitializeFromFilename(path.get(), GENERIC_READ)))
            return refusal(DecodeError::Unopenable, "the file cannot be opened", format);
    } else {
        if (input.size > 0xffffffffu ||
            FAILED(opened.stream->InitializeFromMemory(const_cast<BYTE*>(input.bytes), static_cast<DWORD>(input.size))))
            return refusal(DecodeError::Unopenable, "the bytes cannot be read", format);
    }
    if (FAILED(opened.factory->CreateDecoder(*container, nullptr, opened.decoder.out())) ||
        FAILED(opened.decoder->Initialize(opened.stream.get(), WICDecodeMetadataCacheOnDemand)) ||
        FAILED(opened.decoder->GetFrame(0, opened.frame.out())) ||
        FAILED(opened.frame->GetSize(&opened.width, &opened.height)))
        return refusal(DecodeError::Damaged, unreadable, format);
    // The size is checked before any pixel memory: WIC decodes when the pixels are copied.
    if (!decoder::fitsLimit(opened.width, opened.height, options.maxPixels))
        return decoder::sizeRefusal(opened.width, opened.height, options.maxPixels, format);
    // CopyPixels counts bytes in 32 unsigned bits.
    if (4ull * opened.width * opened.height > kMaxBytes)
        return decoder::sizeRefusal(opened.width, opened.height, static_cast<std::int64_t>(kMaxBytes / 4), format);
    DecodedPicture header;
    header.format = format;
    header.width = static_cast<std::int32_t>(opened.width);
    header.height = static_cast<std::int32_t>(opened.height);
    return header;
}

DecodedPicture decodeOpened(OpenedFrame& opened, const DecodeOptions& options, PictureFormat format) {
    const std::uint64_t stride = 4ull * opened.width;
    const std::uint64_t bytes = stride * opened.height;
    std::unique_ptr<std::uint8_t[]> bgra(new (std::nothrow) std::uint8_t[bytes]);
    if (!bgra) return refusal(DecodeError::OutOfMemory, "not enough memory for the pixels", format);
    if (!copyDeepPixels(opened.frame.get(), opened.width, opened.height, bgra.get()) &&
        !copyPixels(opened.factory.get(), opened.frame.get(), stride, bytes, bgra.get()))
        return refusal(DecodeError::Damaged, std::string("the ") + formatName(format) + " decoder cannot read it", format);

    DecodedPicture picture = decoder::allocateRows(static_cast<std::int32_t>(opened.width),
                                                   static_cast<std::int32_t>(opened.height), options.layout, format);
    if (!picture.ok()) return picture;
    // Both are top row first; only the byte order within a pixel changes.
    const bool alpha = options.layout == PixelLayout::Rgba;
    const std::size_t step = static_cast<std::size_t>(options.layout);
    const std::size_t count = static_cast<std::size_t>(opened.width) * opened.height;
    const std::uint8_t* source = bgra.get();
    std::uint8_t* target = picture.pixels.get();
    for (std::size_t i = 0; i < count; ++i, source += 4, target += step) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
        if (alpha) target[3] = source[3];
    }
    return picture;
}

}  // namespace

namespace backend {

DecodedPicture decode(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format) {
    const ComScope com;
    if (!com.usable()) return refusal(DecodeError::Unopenable, "COM cannot be started on this thread", format);
    OpenedFrame opened;
    DecodedPicture header = openFrame(input, options, format, opened);
    if (!header.ok()) return header;
    if (options.sizeKnown) options.sizeKnown(header.width, header.height);
    return decodeOpened(opened, options, format);
}

DecodedPicture readHeader(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format) {
    const ComScope com;
    if (!com.usable()) return refusal(DecodeError::Unopenable, "COM cannot be started on this thread", format);
    OpenedFrame opened;
    return openFrame(input, options, format, opened);
}

}  // namespace backend

PictureFormat formatFromName(const char* name) {
    if (name == nullptr) return PictureFormat::Unknown;
    // The extension is what follows the last dot of the last path component.
    const char* dot = nullptr;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '.') dot = c;
        if (*c == '/' || *c == '\\' || *c == ':') dot = nullptr;
    }
    if (dot == nullptr) return PictureFormat::Unknown;
    for (const Extension& extension : kExtensions) {
        if (sameTextIgnoringCase(dot + 1, extension.text)) return extension.format;
    }
    return PictureFormat::Unknown;
}

bool decodesFormat(PictureFormat format) { return containerOf(format) != nullptr; }

// The imaging component is the system's own decoder; every format goes to it in place.
bool isTrustedFormat(PictureFormat) { return true; }

}  // namespace qelv
