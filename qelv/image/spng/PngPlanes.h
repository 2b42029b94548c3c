// A fast path for PNG files: libspng decodes row by row straight into the three colour
// planes, without a whole-picture intermediate in another layout; plain 8-bit RGB and
// RGBA files are inflated whole in one call instead (PngInflate.h), their filtered rows
// a transient intermediate of (1 + 3 or 4 * width) * height bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "qelv/image/ColourPlanes.h"

namespace qelv {

// The planes of the PNG file at path, exactly as the picture decoder's RGB rows would
// give them (16-bit samples keep their high byte, palettes and grey levels are
// expanded, alpha and transparency are dropped). Nothing when this path does not take
// the file: no libspng in this build, not a PNG, interlaced, over maxPixels, more than
// maxBytesPerPixel compressed bytes per pixel, damaged or out of memory; with
// opaqueOnly, also a picture with an alpha channel or a transparency chunk (the decoder
// gives its alpha plane; a picture without either is opaque everywhere, as the
// decoder's plane of 255s says). The caller then goes through the picture decoder,
// which decides.
std::optional<ColourPlanes> decodePngPlanes(const char* path, std::int64_t maxPixels, double maxBytesPerPixel,
                                            bool opaqueOnly = false);

// The same, watched (see PlanesWatch): the progress is the fraction of the rows decoded,
// the cancel flag is looked at before every row, and at most kPlaneMappers helpers map
// the planes ahead.
std::optional<ColourPlanes> decodePngPlanes(const char* path, std::int64_t maxPixels, double maxBytesPerPixel,
                                            bool opaqueOnly, PlanesWatch& watch);

// Where the fast path pays, measured as whole conversions on this project's benchmark
// pictures: at every density. libspng inflates a densely compressed photo (about 1 byte
// per pixel) some 10 % slower than the decoder's libpng, but the decoder path adds a
// conversion to 32-bit pixels, a copy into rows and the opening of the decoder library,
// and so loses even there (a 0.26 MP photo at 1.6 bytes per pixel 47 -> 45 ms, a 4.2 MP
// one at 0.5 bytes 567 -> 510 ms, best of 7 each). The limit only leaves to the decoder
// files far larger than any PNG of their pixels (8 bytes per pixel uncompressed at most).
inline constexpr double kFastPngBytesPerPixel = 16.0;


// True when the picture decoder takes a file of this name to be a PNG file, told without
// opening the decoder: the text after the last '.' (the whole name when it has none) is
// "png" in any case.
bool hasPngName(const char* path);

// True when this build has the fast path.
bool havePngPlanes();

}  // namespace qelv
