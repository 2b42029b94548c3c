// The picture formats that the file fuzz target tries, shared with the seed generator.
// An input of that target is one byte choosing the file name's extension (FreeImage picks
// the decoder from it), then the file's bytes.
#pragma once

#include <cstddef>

namespace qelv::fuzz {

// One extension for every format the Linux decoder accepts: the trusted ones decoded in
// the fuzzing process, the untrusted ones through the child process.
inline constexpr const char* kOpenExtensions[] = {
    "png", "bmp", "gif", "tif", "jpg", "ppm", "tga", "pcx", "wbmp", "sgi", "pgm", "pbm", "psd", "pct",
    "ico", "ras", "xbm", "xpm", "dds", "mng", "jng", "iff", "j2k", "jp2", "exr", "hdr", "pfm", "webp",
    "jxr", "koa", "cut", "g3",  "pcd", "dng"};
inline constexpr std::size_t kOpenExtensionCount = sizeof kOpenExtensions / sizeof kOpenExtensions[0];

// Layout of an input of the conversion target: a fixed header of this many bytes, then
// pixel bytes (cycled when there are fewer than the picture needs).
//   [0] width - 1 (mod 64)     [1] height - 1 (mod 64)    [2] flags (bit 0: palette pixels,
//   bit 1: cancel after some progress reports, bit 2: run the conversion twice, bit 3:
//   curve settings from a table of extreme values: NaN, infinities, 1e300, negative...)
//   [3] progress reports before the cancel
//   [4..5] LowColorThreshold  [6..7] HiColorThreshold  [8..11] MinimumArea (little endian)
//   [12] AbsCurveFit  [13] RelCurveFit  [14] LinearSimplify, each in steps of 1/16 (or an
//   index into the extreme values)
inline constexpr std::size_t kImportHeaderSize = 15;
inline constexpr int kImportMaxSide = 64;

// Layout of an input of the contour target: [0] width - 1 (mod 32), [1] height - 1
// (mod 32), [2] distinct values - 1 (mod 8), then one value per pixel (cycled).
inline constexpr std::size_t kContourHeaderSize = 3;
inline constexpr int kContourMaxSide = 32;

}  // namespace qelv::fuzz
