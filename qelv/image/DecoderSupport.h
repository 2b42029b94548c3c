// What the decoder backends share: the size check against the limit and the refusals.
#pragma once

#include <cstdint>
#include <string>

#include "qelv/image/PictureDecoder.h"

namespace qelv::decoder {

// True for a positive width and height whose product is at most maxPixels. Each side is
// bounded first, so the product of two sides read from a header cannot overflow.
bool fitsLimit(std::int64_t width, std::int64_t height, std::int64_t maxPixels);

// A failed decode with its error and reason.
DecodedPicture refusal(DecodeError error, std::string reason, PictureFormat format = PictureFormat::Unknown);

// The refusal of a picture whose size is not positive or over the limit, giving both.
DecodedPicture sizeRefusal(std::int64_t width, std::int64_t height, std::int64_t maxPixels, PictureFormat format);

// Allocates the rows of a picture of that size and layout (no check of the size: the
// caller has made it); OutOfMemory when the allocation fails.
DecodedPicture allocateRows(std::int32_t width, std::int32_t height, PixelLayout layout, PictureFormat format);

}  // namespace qelv::decoder
