#include "qelv/image/Image.h"

#include "qelv/image/PictureDecoder.h"
#include "qelv/image/spng/PngPlanes.h"
#include "qelv/platform/Memory.h"

namespace qelv {
namespace {

// Each side is bounded first, so that the product cannot overflow.
bool fitsResult(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= Image::kMaxPixels && height <= Image::kMaxPixels &&
           width * height <= Image::kMaxPixels;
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
    platform::adviseLargePages(blue_.get(), count);
    platform::adviseLargePages(green_.get(), count);
    platform::adviseLargePages(red_.get(), count);
}

void Image::release() {
    blue_.reset();
    green_.reset();
    red_.reset();
    alpha_.reset();
}

std::int32_t Image::load(const char* path, PngDecoding png, bool withAlpha) {
    release();
    width_ = height_ = 0;  // stay 0 unless the load succeeds
    refusal_.clear();
    decoderMessages_.clear();
    if (path == nullptr) {
        refusal_ = "no file name was given";
        return -1;
    }
    // The fast path gives colour planes only: with withAlpha it takes opaque pictures
    // alone, whose alpha plane would say 255 everywhere, which is what no plane says.
    if (png == PngDecoding::Fast && hasPngName(path)) {
        if (std::optional<ColourPlanes> planes = decodePngPlanes(path, kMaxPixels, kFastPngBytesPerPixel, withAlpha)) {
            width_ = planes->width;
            height_ = planes->height;
            red_ = std::move(planes->red);
            green_ = std::move(planes->green);
            blue_ = std::move(planes->blue);
            return width_ * height_ * 3;
        }
    }
    EncodedPicture input;
    input.path = path;
    DecodeOptions options;
    options.layout = withAlpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    options.formatChoice = FormatChoice::ByName;
    options.maxPixels = kMaxPixels;
    decoderMessages_.clear();
    options.warning = [this](const std::string& text) {
        if (decoderMessages_.size() < kMaxDecoderMessages) decoderMessages_.push_back(text);
    };
    // The classic interface logs the decoder's messages of a refused picture only: the
    // trace of every picture it reads stays as it always was.
    const DecodedPicture picture = decodePicture(input, options);
    refusal_.clear();
    if (picture.ok()) decoderMessages_.clear();
    if (!picture.ok()) {
        refusal_ = picture.reason.empty() ? std::string("it cannot be read") : picture.reason;
        return -1;
    }

    allocate(picture.width, picture.height);
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    const std::size_t step = static_cast<std::size_t>(picture.layout);
    if (picture.layout == PixelLayout::Rgba) alpha_ = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    const std::uint8_t* source = picture.pixels.get();
    for (std::size_t i = 0; i < count; ++i, source += step) {
        red_[i] = source[0];
        green_[i] = source[1];
        blue_[i] = source[2];
        if (alpha_) alpha_[i] = source[3];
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
