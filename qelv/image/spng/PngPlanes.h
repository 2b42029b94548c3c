// A fast path for PNG files: libspng decodes row by row straight into the three colour
// planes, without a whole-picture intermediate in another layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qelv {

struct ColourPlanes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // width * height bytes each, row 0 at the top.
    std::unique_ptr<std::uint8_t[]> red, green, blue;
};

// The planes of the PNG file at path, exactly as the picture decoder's RGB rows would
// give them (16-bit samples keep their high byte, palettes and grey levels are
// expanded, alpha and transparency are dropped). Nothing when this path does not take
// the file: no libspng in this build, not a PNG, interlaced, over maxPixels, more than
// maxBytesPerPixel compressed bytes per pixel, damaged or out of memory; the caller then
// goes through the picture decoder, which decides.
std::optional<ColourPlanes> decodePngPlanes(const char* path, std::int64_t maxPixels, double maxBytesPerPixel);

// What a watched decode of the fast path is told and looks at: progress is told the
// fraction of the rows decoded (in steps of about a hundredth), the cancel flag is
// looked at before every row; cancelled is set when it stopped the decode (which then
// gives nothing).
struct PngWatch {
    const std::atomic<std::uint8_t>* cancel = nullptr;
    std::function<void(float fraction)> progress;
    bool cancelled = false;
};
std::optional<ColourPlanes> decodePngPlanes(const char* path, std::int64_t maxPixels, double maxBytesPerPixel,
                                            PngWatch& watch);

// Where the fast path pays, measured on this project's benchmark pictures: decoding
// time is mostly inflating, and libspng inflates a densely compressed photo (about 1
// byte per pixel) some 10 % slower than the decoder's libpng, while it reads flat
// pictures and drawings (0.01 to 0.3 bytes per pixel) 10 to 25 % faster, having no
// conversion passes to make. The break-even lies near half a byte per pixel.
inline constexpr double kFastPngBytesPerPixel = 0.4;

// True when this build has the fast path.
bool havePngPlanes();

}  // namespace qelv
