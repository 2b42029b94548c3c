#include "qelv/image/Image.h"

#include <algorithm>
#include <cstdio>

#include "qelv/image/PictureDecoder.h"
#include "qelv/image/PictureFormat.h"
#include "qelv/image/jpeg/JpegPlanes.h"
#include "qelv/image/spng/PngPlanes.h"
#include "qelv/platform/Memory.h"

namespace qelv {
namespace {

// Each side is bounded first, so that the product cannot overflow.
bool fitsResult(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= Image::kMaxPixels && height <= Image::kMaxPixels &&
           width * height <= Image::kMaxPixels;
}

// The format the file's first bytes name, as the decoder tells it by content (the PNG
// and JPEG signatures need no more than these bytes); Unknown when they cannot be read.
PictureFormat formatOfContent(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return PictureFormat::Unknown;
    unsigned char start[16] = {};
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    return formatFromContent(start, got).format;
}

// What a fast path is told and looks at, from the load's options.
PlanesWatch watchOf(const LoadOptions& how) {
    PlanesWatch watch;
    watch.cancel = how.cancel;
    watch.progress = how.progress;
    watch.threads = how.threads;
    watch.sized = how.sized;
    return watch;
}

}  // namespace

std::int32_t Image::take(ColourPlanes&& planes) {
    width_ = planes.width;
    height_ = planes.height;
    red_ = std::move(planes.red);
    green_ = std::move(planes.green);
    blue_ = std::move(planes.blue);
    return width_ * height_ * 3;
}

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
    if (path == nullptr) {
        release();
        width_ = height_ = 0;
        decoderMessages_.clear();
        refusal_ = "no file name was given";
        refusalKind_ = DecodeError::Unopenable;
        return -1;
    }
    EncodedPicture input;
    input.path = path;
    LoadOptions options;
    options.png = png;
    options.withAlpha = withAlpha;
    return load(input, options);
}

std::int32_t Image::load(const EncodedPicture& input, const LoadOptions& how) {
    release();
    width_ = height_ = 0;  // stay 0 unless the load succeeds
    refusal_.clear();
    refusalKind_ = DecodeError::None;
    decoderMessages_.clear();
    auto refuse = [this](DecodeError kind, std::string reason) {
        refusalKind_ = kind;
        refusal_ = reason.empty() ? std::string("it cannot be read") : std::move(reason);
        return -1;
    };
    const bool cancelled = how.cancel != nullptr && how.cancel->load(std::memory_order_relaxed) != 0;
    if (cancelled) return refuse(DecodeError::Cancelled, "the decode was cancelled");
    const bool byContent = how.formatChoice == FormatChoice::ByContent;
    const PictureFormat content = input.path != nullptr && byContent && (how.png == PngDecoding::Fast || how.fastJpeg)
                                      ? formatOfContent(input.path)
                                      : PictureFormat::Unknown;
    // The fast path gives colour planes only, from files: with withAlpha it takes opaque
    // pictures alone, whose alpha plane would say 255 everywhere, which is what no plane
    // says. By name it takes the files named as PNG, by content those that begin as one.
    if (how.png == PngDecoding::Fast && input.path != nullptr &&
        (byContent ? content == PictureFormat::Png : hasPngName(input.path))) {
        PlanesWatch watch = watchOf(how);
        const std::int64_t limit = std::min(how.maxPixels, kMaxPixels);
        if (std::optional<ColourPlanes> planes =
                decodePngPlanes(input.path, limit, kFastPngBytesPerPixel, how.withAlpha, watch))
            return take(std::move(*planes));
        if (watch.cancelled) return refuse(DecodeError::Cancelled, "the decode was cancelled");
    }
    // JPEG files by content only: by name the decoder goes by the extension, which this
    // path does not read. A JPEG has no alpha, so withAlpha changes nothing here.
    if (how.fastJpeg && content == PictureFormat::Jpeg) {
        PlanesWatch watch = watchOf(how);
        if (std::optional<ColourPlanes> planes =
                decodeJpegPlanes(input.path, std::min(how.maxPixels, kMaxPixels), how.applyOrientation, watch))
            return take(std::move(*planes));
        if (watch.cancelled) return refuse(DecodeError::Cancelled, "the decode was cancelled");
    }
    DecodeOptions options;
    options.layout = how.withAlpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    options.formatChoice = how.formatChoice;
    options.maxPixels = std::min(how.maxPixels, kMaxPixels);
    options.applyOrientation = how.applyOrientation;
    options.cancel = how.cancel;
    options.progress = how.progress;
    options.warning = [this](const std::string& text) {
        if (decoderMessages_.size() < kMaxDecoderMessages) decoderMessages_.push_back(text);
    };
    // The classic interface logs the decoder's messages of a refused picture only: the
    // trace of every picture it reads stays as it always was.
    const DecodedPicture picture = decodePicture(input, options);
    if (!picture.ok()) return refuse(picture.error, picture.reason);
    decoderMessages_.clear();

    allocate(picture.width, picture.height);
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    const std::size_t step = static_cast<std::size_t>(picture.layout);
    if (picture.layout == PixelLayout::Rgba) alpha_ = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    const std::uint8_t* source = picture.pixels.get();
    // In slices of a million pixels (a millisecond or two), with a look at the cancel flag
    // before each.
    constexpr std::size_t kSlice = std::size_t{1} << 20;
    for (std::size_t start = 0; start < count; start += kSlice) {
        if (how.cancel != nullptr && how.cancel->load(std::memory_order_relaxed) != 0) {
            release();
            width_ = height_ = 0;
            return refuse(DecodeError::Cancelled, "the decode was cancelled");
        }
        const std::size_t end = std::min(count, start + kSlice);
        for (std::size_t i = start; i < end; ++i, source += step) {
            red_[i] = source[0];
            green_[i] = source[1];
            blue_[i] = source[2];
            if (alpha_) alpha_[i] = source[3];
        }
    }
    return width_ * height_ * 3;
}

bool Image::import(const std::uint8_t* pixels, std::int32_t rows, std::int32_t rowLength,
                   const std::atomic<std::uint8_t>* cancel) {
    release();
    width_ = height_ = 0;
    if (pixels == nullptr || !fitsResult(rowLength, rows)) return false;
    allocate(rowLength, rows);
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    // The first touch of the planes makes the copy of a huge picture take a second or
    // more; the flag is read between blocks of pixels, milliseconds apart.
    constexpr std::size_t kCancelBlock = std::size_t{1} << 18;
    for (std::size_t from = 0; from < count; from += kCancelBlock) {
        if (from > 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0) {
            release();
            width_ = height_ = 0;
            return false;
        }
        const std::size_t to = std::min(count, from + kCancelBlock);
        for (std::size_t i = from; i < to; ++i) {
            red_[i] = pixels[3 * i];
            green_[i] = pixels[3 * i + 1];
            blue_[i] = pixels[3 * i + 2];
        }
    }
    return true;
}

}  // namespace qelv
