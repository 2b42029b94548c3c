#include "qelv/image/wic/WicFreeImage.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <memory>
#include <new>

// A decoded picture. bits holds 4 * width * height bytes, bottom row first, each pixel
// blue, green, red, alpha; null for a bitmap read without its pixels.
struct FIBITMAP {
    unsigned width = 0;
    unsigned height = 0;
    std::unique_ptr<std::uint8_t[]> bits;
};

namespace {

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
    FREE_IMAGE_FORMAT format;
};

constexpr Extension kExtensions[] = {
    {"bmp", FIF_BMP},   {"dib", FIF_BMP},   {"png", FIF_PNG},   {"jpg", FIF_JPEG},
    {"jpeg", FIF_JPEG}, {"jpe", FIF_JPEG},  {"jif", FIF_JPEG},  {"jfif", FIF_JPEG},
    {"gif", FIF_GIF},   {"tif", FIF_TIFF},  {"tiff", FIF_TIFF}, {"ico", FIF_ICO},
};

const GUID* containerOf(FREE_IMAGE_FORMAT format) {
    switch (format) {
        case FIF_BMP: return &GUID_ContainerFormatBmp;
        case FIF_PNG: return &GUID_ContainerFormatPng;
        case FIF_JPEG: return &GUID_ContainerFormatJpeg;
        case FIF_GIF: return &GUID_ContainerFormatGif;
        case FIF_TIFF: return &GUID_ContainerFormatTiff;
        case FIF_ICO: return &GUID_ContainerFormatIco;
        case FIF_UNKNOWN: break;
    }
    return nullptr;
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

std::unique_ptr<FIBITMAP> decode(FREE_IMAGE_FORMAT format, const char* filename, int flags) {
    const GUID* container = containerOf(format);
    if (container == nullptr || filename == nullptr) return nullptr;
    const std::unique_ptr<wchar_t[]> path = widen(filename);
    if (!path) return nullptr;

    const ComScope com;
    if (!com.usable()) return nullptr;
    ComRef<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.outVoid())))
        return nullptr;
    ComRef<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromFilename(path.get(), GENERIC_READ)))
        return nullptr;
    // The decoder of the format the name announces, not one guessed from the contents:
    // a file whose contents are of another format is refused.
    ComRef<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoder(*container, nullptr, decoder.out())) ||
        FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
        return nullptr;
    ComRef<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out()))) return nullptr;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0) return nullptr;

    std::unique_ptr<FIBITMAP> bitmap(new (std::nothrow) FIBITMAP);
    if (!bitmap) return nullptr;
    bitmap->width = width;
    bitmap->height = height;
    if ((flags & FIF_LOAD_NOPIXELS) != 0) return bitmap;

    const std::uint64_t stride = 4ull * width;
    const std::uint64_t bytes = stride * height;
    if (bytes > kMaxBytes) return nullptr;
    bitmap->bits.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!bitmap->bits) return nullptr;
    if (!copyDeepPixels(frame.get(), width, height, bitmap->bits.get()) &&
        !copyPixels(factory.get(), frame.get(), stride, bytes, bitmap->bits.get()))
        return nullptr;
    std::uint8_t* const bits = bitmap->bits.get();

    // WIC gives the top row first; the bitmap keeps the bottom row first.
    std::unique_ptr<std::uint8_t[]> swap(new (std::nothrow) std::uint8_t[stride]);
    if (!swap) return nullptr;
    for (UINT top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* const upper = bits + top * stride;
        std::uint8_t* const lower = bits + bottom * stride;
        std::memcpy(swap.get(), upper, stride);
        std::memcpy(upper, lower, stride);
        std::memcpy(lower, swap.get(), stride);
    }
    return bitmap;
}

}  // namespace

FREE_IMAGE_FORMAT FreeImage_GetFIFFromFilename(const char* filename) {
    if (filename == nullptr) return FIF_UNKNOWN;
    // The extension is what follows the last dot of the last path component.
    const char* dot = nullptr;
    for (const char* c = filename; *c != '\0'; ++c) {
        if (*c == '.') dot = c;
        if (*c == '/' || *c == '\\' || *c == ':') dot = nullptr;
    }
    if (dot == nullptr) return FIF_UNKNOWN;
    for (const Extension& extension : kExtensions) {
        if (sameTextIgnoringCase(dot + 1, extension.text)) return extension.format;
    }
    return FIF_UNKNOWN;
}

FIBITMAP* FreeImage_Load(FREE_IMAGE_FORMAT format, const char* filename, int flags) {
    return decode(format, filename, flags).release();
}

bool FreeImage_FIFSupportsNoPixels(FREE_IMAGE_FORMAT format) { return containerOf(format) != nullptr; }

bool FreeImage_HasPixels(FIBITMAP* bitmap) { return bitmap != nullptr && bitmap->bits != nullptr; }

FIBITMAP* FreeImage_ConvertTo32Bits(FIBITMAP* bitmap) {
    if (!FreeImage_HasPixels(bitmap)) return nullptr;
    // Every bitmap of this layer is stored in 32 bits already: the result is a copy.
    std::unique_ptr<FIBITMAP> copy(new (std::nothrow) FIBITMAP);
    if (!copy) return nullptr;
    const std::size_t bytes = 4u * static_cast<std::size_t>(bitmap->width) * bitmap->height;
    copy->bits.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!copy->bits) return nullptr;
    std::memcpy(copy->bits.get(), bitmap->bits.get(), bytes);
    copy->width = bitmap->width;
    copy->height = bitmap->height;
    return copy.release();
}

void FreeImage_Unload(FIBITMAP* bitmap) { delete bitmap; }

unsigned FreeImage_GetWidth(FIBITMAP* bitmap) { return bitmap != nullptr ? bitmap->width : 0; }

unsigned FreeImage_GetHeight(FIBITMAP* bitmap) { return bitmap != nullptr ? bitmap->height : 0; }

std::uint8_t* FreeImage_GetBits(FIBITMAP* bitmap) { return bitmap != nullptr ? bitmap->bits.get() : nullptr; }
