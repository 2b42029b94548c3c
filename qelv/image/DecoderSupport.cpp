/*
 * Checks picture sizes and builds the results that decoders hand back, both failed ones and ones
 * with rows ready to fill. Every failure made here goes through refusal, so it carries an error
 * and normally a reason in words. Callers run fitsLimit first, then sizeRefusal when it says no or
 * allocateRows when it says yes.
 */
#include "qelv/image/DecoderSupport.h"

#include <cmath>
#include <new>

namespace qelv::decoder {

bool fitsLimit(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    return width > 0 && height > 0 && width <= maxPixels && height <= maxPixels && width * height <= maxPixels;
}

DecodedPicture refusal(DecodeError error, std::string reason, PictureFormat format) {
    DecodedPicture picture;
    picture.error = error;
    picture.format = format;
    try {
        picture.reason = std::move(reason);
    } catch (const std::bad_alloc&) {
        // If storing the text runs out of memory, the picture still goes back as a failure, with
        // this error in place of the one asked for.
        picture.error = DecodeError::OutOfMemory;
    }
    return picture;
}

DecodedPicture sizeRefusal(std::int64_t width, std::int64_t height, std::int64_t maxPixels, PictureFormat format) {
    if (width <= 0 || height <= 0)
        return refusal(DecodeError::Damaged,
                       "the picture has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")", format);
    // Millions with one decimal, so both sizes read alike whatever their magnitude. The
    // sides of a header may reach 2^40 each: the product is taken in double precision.
    auto megapixels = [](double pixels) {
        if (pixels < 1e6) return std::to_string(static_cast<std::int64_t>(pixels)) + " pixels";
        // Rounds to tenths of a million: 12,345,678 pixels give 123 tenths, written as 12.3
        // million.
        const double tenths = std::floor(pixels / 1e5 + 0.5);
        // Two sides of 2^40 give about 1.2e19 tenths, more than a signed 64-bit number holds, so
        // this test must come before the cast.
        if (tenths >= 1e15) return std::string("more than 10^14 million pixels");
        const auto whole = static_cast<std::int64_t>(tenths);
        return std::to_string(whole / 10) + "." + std::to_string(whole % 10) + " million pixels";
    };
    return refusal(DecodeError::TooLarge,
                   "it is too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
                       megapixels(static_cast<double>(width) * static_cast<double>(height)) +
                       "), over the limit of " + megapixels(static_cast<double>(maxPixels)),
                   format);
}

DecodedPicture allocateRows(std::int32_t width, std::int32_t height, PixelLayout layout, PictureFormat format) {
    DecodedPicture picture;
    picture.format = format;
    picture.width = width;
    picture.height = height;
    picture.layout = layout;
    // With nothrow a failed allocation comes back as null and becomes a refusal instead of an
    // exception. The bytes are left unset for the caller to fill.
    picture.pixels.reset(new (std::nothrow) std::uint8_t[picture.rowBytes() * static_cast<std::size_t>(height)]);
    if (!picture.pixels) return refusal(DecodeError::OutOfMemory, "not enough memory for the pixels", format);
    return picture;
}

}  // namespace qelv::decoder
