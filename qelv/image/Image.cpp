#include "qelv/image/Image.h"

#include <cstdio>
#include <vector>

#include "qelv/image/FreeImageApi.h"
#include "qelv/image/PictureHeader.h"

namespace qelv {
namespace {

// Owns a FreeImage bitmap for the length of a scope.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// Each side is bounded first, so that the product of two sides read from a header
// (up to 35 bits each) cannot overflow.
bool fitsResult(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= Image::kMaxPixels && height <= Image::kMaxPixels &&
           width * height <= Image::kMaxPixels;
}

// The first bytes of the file, at most kHeaderPrefixSize, and the file's length; empty
// when it cannot be read.
std::vector<std::uint8_t> filePrefix(const char* path, std::uint64_t* fileSize = nullptr) {
    std::vector<std::uint8_t> prefix;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return prefix;
    prefix.resize(kHeaderPrefixSize);
    prefix.resize(std::fread(prefix.data(), 1, prefix.size(), file));
    if (fileSize != nullptr) {
        *fileSize = prefix.size();
        if (prefix.size() == kHeaderPrefixSize && std::fseek(file, 0, SEEK_END) == 0) {
            const long end = std::ftell(file);
            if (end > 0) *fileSize = static_cast<std::uint64_t>(end);
        }
    }
    std::fclose(file);
    return prefix;
}

}  // namespace

void Image::allocate(std::int32_t width, std::int32_t height) {
    release();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    width_ = width;
    height_ = height;
    blue_ = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    green_ = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    red_ = std::make_unique_for_overwrite<std::uint8_t[]>(count);
}

void Image::release() {
    blue_.reset();
    green_.reset();
    red_.reset();
}

std::int32_t Image::load(const char* path) {
    release();
    width_ = height_ = 0;  // stay 0 unless the load succeeds
    if (path == nullptr) return -1;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN) return -1;

    // A header that announces a picture too large for the result is refused before any
    // pixel memory is allocated: FreeImage reads it without the pixels where the format
    // allows; for the formats whose decoder cannot do that (GIF, WBMP...) the header is
    // read here, since the decoder would allocate the announced size before finding out
    // that the data is missing.
    if (FreeImage_FIFSupportsNoPixels(format)) {
        Bitmap header(FreeImage_Load(format, path, FIF_LOAD_NOPIXELS));
        if (!header) return -1;
        if (!fitsResult(FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get()))) return -1;
    } else if (hasHeaderReader(format)) {
        const std::vector<std::uint8_t> prefix = filePrefix(path);
        const auto declared = readDeclaredSize(format, prefix.data(), prefix.size());
        if (!declared || !fitsResult(declared->width, declared->height)) return -1;
    }
    // Headers that the decoder is known to mishandle (reading past its own buffers) are
    // refused rather than handed to it.
    if (hasHeaderCheck(format)) {
        std::uint64_t fileSize = 0;
        const std::vector<std::uint8_t> prefix = filePrefix(path, &fileSize);
        if (!headerIsDecodable(format, prefix.data(), prefix.size(), fileSize)) return -1;
    }

    Bitmap loaded(FreeImage_Load(format, path, 0));
    if (!loaded || !FreeImage_HasPixels(loaded.get())) return -1;
    // Whatever the depth (1, 4, 8 bits with a palette, 24, 32...), work on 32-bit pixels
    // stored blue, green, red, alpha; the loaded bitmap is released at once.
    Bitmap converted(FreeImage_ConvertTo32Bits(loaded.get()));
    loaded.reset();
    if (!converted) return -1;

    const std::int64_t height = FreeImage_GetHeight(converted.get());
    const std::int64_t width = FreeImage_GetWidth(converted.get());
    const std::uint8_t* bits = FreeImage_GetBits(converted.get());
    if (bits == nullptr || !fitsResult(width, height)) return -1;

    allocate(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    // A 32-bit row is a whole number of 4-byte words, so rows follow without gaps.
    // FreeImage stores the bottom row first; the planes keep the top row first.
    const std::uint8_t* source = bits;
    for (std::int32_t r = 0; r < height_; ++r) {
        const std::size_t row = static_cast<std::size_t>(height_ - 1 - r) * width_;
        for (std::int32_t x = 0; x < width_; ++x, source += 4) {
            blue_[row + x] = source[0];
            green_[row + x] = source[1];
            red_[row + x] = source[2];
        }
    }
    return width_ * height_ * 3;
}

bool Image::import(const std::uint8_t* pixels, std::int32_t rows, std::int32_t rowLength) {
    release();
    width_ = height_ = 0;
    if (pixels == nullptr || !fitsResult(rowLength, rows)) return false;
    allocate(rowLength, rows);
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    for (std::size_t i = 0; i < count; ++i) {
        red_[i] = pixels[3 * i];
        green_[i] = pixels[3 * i + 1];
        blue_[i] = pixels[3 * i + 2];
    }
    return true;
}

}  // namespace qelv
