#include "qelv/converter/PictureInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qelv/converter.h"
#include "qelv/image/DecoderSupport.h"
#include "qelv/image/Image.h"
#include "qelv/image/PictureDecoder.h"

namespace qelv {
namespace {

static_assert(QELV_MAX_PIXEL_LIMIT == Image::kMaxPixels, "the pixel limit's maximum is the Image's size limit");

const std::string kTooLarge = "the picture is larger than " + std::to_string(Image::kMaxPixels) + " pixels";

std::unique_ptr<Image> fail(InputFailure& failure, int status, std::string reason) {
    failure.status = status;
    failure.reason = std::move(reason);
    return nullptr;
}

bool fitsImage(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= Image::kMaxPixels && height <= Image::kMaxPixels &&
           width * height <= Image::kMaxPixels;
}

// Copies packed pixels of bytesPerPixel bytes (red, green, blue first) into an Image,
// row by row from rows stride bytes apart; the Image takes packed RGB. With keepAlpha,
// the fourth byte of 4-byte pixels becomes the alpha plane. A raised cancel flag (read
// between blocks of rows and of pixels) stops the copy with QELV_E_CANCELLED.
std::unique_ptr<Image> imageFromRows(const std::uint8_t* rows, std::int32_t width, std::int32_t height,
                                     std::size_t stride, int bytesPerPixel, bool keepAlpha,
                                     const std::atomic<std::uint8_t>* cancel, InputFailure& failure) {
    auto cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0; };
    // Rows between two reads of the flag: about a quarter of a megapixel.
    const std::int32_t rowsPerCheck = std::max<std::int32_t>(1, (std::int32_t{1} << 18) / width);
    auto image = std::make_unique<Image>();
    auto takeAlpha = [&] {
        if (!keepAlpha || bytesPerPixel != 4) return true;
        auto alpha = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(width) *
                                                                    static_cast<std::size_t>(height));
        std::uint8_t* target = alpha.get();
        for (std::int32_t y = 0; y < height; ++y) {
            if (y % rowsPerCheck == 0 && y > 0 && cancelled()) return false;
            const std::uint8_t* source = rows + stride * static_cast<std::size_t>(y) + 3;
            for (std::int32_t x = 0; x < width; ++x, source += 4) *target++ = *source;
        }
        image->setAlpha(std::move(alpha));
        return true;
    };
    auto refused = [&] {
        return cancelled() ? fail(failure, QELV_E_CANCELLED, "conversion cancelled") : fail(failure, QELV_E_SIZE, kTooLarge);
    };
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (bytesPerPixel == 3 && stride == rowBytes) {
        if (!image->import(rows, height, width, cancel)) return refused();
        return image;  // 3-byte pixels: no alpha
    }
    // Not zeroed first: every byte is written below, and zeroing would touch a huge
    // picture's memory once more where no cancel is heard.
    auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        if (y % rowsPerCheck == 0 && y > 0 && cancelled()) return refused();
        const std::uint8_t* source = rows + stride * static_cast<std::size_t>(y);
        std::uint8_t* target = packed.get() + rowBytes * static_cast<std::size_t>(y);
        for (std::int32_t x = 0; x < width; ++x, source += bytesPerPixel, target += 3) {
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
        }
    }
    if (!image->import(packed.get(), height, width, cancel)) return refused();
    packed.reset();  // not needed any more: the planes hold the colours
    if (!takeAlpha()) return refused();
    return image;
}

// A file or bytes through the image stage's picture decoder, format by content: the
// size the header announces is checked before any pixel memory is taken, the headers a
// decoder is known to mishandle are refused, and untrusted formats are decoded in a
// child process.
std::unique_ptr<Image> decoded(const EncodedPicture& input, const PictureReading& reading, InputFailure& failure) {
    LoadOptions options;
    options.png = PngDecoding::Fast;  // PNG files straight into the colour planes where libspng takes them
    options.fastJpeg = true;          // and JPEG files where libjpeg does
    options.withAlpha = reading.keepAlpha;
    options.formatChoice = FormatChoice::ByContent;
    options.applyOrientation = true;
    options.maxPixels = reading.maxPixels;
    options.cancel = reading.cancel;
    options.progress = reading.progress;
    options.threads = reading.threads;
    options.sized = reading.sized;
    auto image = std::make_unique<Image>();
    if (image->load(input, options) >= 0) return image;
    switch (image->refusalKind()) {
        case DecodeError::TooLarge: return fail(failure, QELV_E_SIZE, image->refusal());
        case DecodeError::OutOfMemory: return fail(failure, QELV_E_MEMORY, "out of memory while decoding");
        case DecodeError::Cancelled: return fail(failure, QELV_E_CANCELLED, "conversion cancelled");
        default: return fail(failure, QELV_E_UNREADABLE, image->refusal());
    }
}

}  // namespace

std::unique_ptr<Image> pictureFromFile(const char* path, const PictureReading& reading, InputFailure& failure) {
    if (path == nullptr) return fail(failure, QELV_E_ARGUMENT, "no file name (null path)");
    EncodedPicture input;
    input.path = path;
    return decoded(input, reading, failure);
}

std::unique_ptr<Image> pictureFromMemory(const void* data, std::size_t size, const PictureReading& reading,
                                         InputFailure& failure) {
    if (data == nullptr) return fail(failure, QELV_E_ARGUMENT, "no picture bytes (null pointer)");
    if (size == 0) return fail(failure, QELV_E_UNREADABLE, "no picture bytes (size 0)");
    if (size > UINT32_MAX) return fail(failure, QELV_E_SIZE, "more picture bytes than the decoder takes");
    EncodedPicture input;
    input.bytes = static_cast<const std::uint8_t*>(data);
    input.size = size;
    return decoded(input, reading, failure);
}

std::unique_ptr<Image> pictureFromPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                                         int bytesPerPixel, const PictureReading& reading, InputFailure& failure) {
    const bool keepAlpha = reading.keepAlpha;
    if (pixels == nullptr) return fail(failure, QELV_E_ARGUMENT, "no pixels (null pointer)");
    if (bytesPerPixel != 3 && bytesPerPixel != 4)
        return fail(failure, QELV_E_ARGUMENT, "unknown pixel layout " + std::to_string(bytesPerPixel));
    if (width <= 0 || height <= 0)
        return fail(failure, QELV_E_SIZE,
                    "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels has no pixels");
    if (!decoder::fitsLimit(width, height, reading.maxPixels))
        return fail(failure, QELV_E_SIZE,
                    decoder::sizeRefusal(width, height, reading.maxPixels, PictureFormat::Unknown).reason);
    if (!fitsImage(width, height)) return fail(failure, QELV_E_SIZE, kTooLarge);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
    if (stride < rowBytes)
        return fail(failure, QELV_E_SIZE,
                    "a stride of " + std::to_string(stride) + " bytes is shorter than a row (" +
                        std::to_string(rowBytes) + " bytes)");
    if (stride > (SIZE_MAX - rowBytes) / static_cast<std::size_t>(height))
        return fail(failure, QELV_E_SIZE, "the rows span more bytes than memory can address");
    return imageFromRows(pixels, width, height, stride, bytesPerPixel, keepAlpha, reading.cancel, failure);
}

}  // namespace qelv
