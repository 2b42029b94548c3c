// The one-call inflate of the PNG fast path: the IDAT data of a plain 8-bit RGB or RGBA
// file inflated whole with libdeflate, its row filters undone here, split into the planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qelv/image/spng/PngPlanes.h"

namespace qelv {

// Undoes the PNG row filter `filter` (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) of one row
// in place: row holds its rowBytes filtered bytes (without the filter byte), above the
// row before it, already unfiltered, or nullptr for the first row (a row of zeros, as the
// format defines it). bytesPerPixel is the distance to the byte "to the left" (>= 1).
// False, with the row left as it was, for a filter type above 4.
bool unfilterPngRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t rowBytes,
                    std::size_t bytesPerPixel);

enum class InflateOutcome {
    Decoded,    // the planes hold the picture
    NotTaken,   // the planes hold nothing meaningful: the caller decodes the file its usual way
    Cancelled,  // the cancel flag stopped the unfiltering
};

// The planes (already allocated, width * height bytes each) of a non-interlaced 8-bit
// picture with channels 3 (RGB) or 4 (RGBA, whose alpha is dropped), read from file,
// whose chunks before the first IDAT have already been read and checked. Collects the
// consecutive IDAT chunks, each with its CRC checked, inflates them in one call into
// the filtered rows and unfilters them row by row into the planes. Any irregularity
// (bad CRC, a zlib stream that is not exactly the rows and ends anywhere but at the end
// of the IDAT data, an unknown filter type, allocation failure) gives NotTaken: the
// file is then judged as it would be without this path. The file position is restored
// before returning, whatever the outcome. Progress and cancel as PlanesWatch says, over the
// unfiltering (the inflate itself is one uninterruptible call).
InflateOutcome inflatePngPlanes(std::FILE* file, std::int64_t fileBytes, int channels, ColourPlanes& planes,
                                PlanesWatch& watch);

}  // namespace qelv
