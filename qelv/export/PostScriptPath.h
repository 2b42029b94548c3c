// What the EPS, PostScript and PDF writers share: the title line, the page form of an
// outline's path, and the two-pass layout of sealed PostScript files.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "qelv/export/WriterOptions.h"

namespace qelv {

class SurfaceOutline;
class VectorImage;

// "%%Title: " and the caller's path, its control characters written as blanks so that
// a line break in a file name cannot start a line of PostScript; ends the line.
void writeTitleLine(std::ostream& out, const char* path);

// The page y of a picture y: height - y in double, rounded to a 32-bit float
// (y upward on the page, one unit per pixel).
float pageY(float height, float y);

// The start line "x y m" and one line per segment ("x y l", "x0 y0 x1 y1 x2 y2 c"), in
// page coordinates; the closing operator is the caller's. With the grid rule each
// point is rounded to the grid and flipped there (height in whole pixels), so the page
// point is exact too. PostScript (through the prologs' abbreviations) and PDF share
// these operator names. Loops after the first begin with their own "m", a loop
// before another ends with closeSubpath ("closepath" in PostScript, "h" in PDF).
void writePagePath(std::ostream& out, const SurfaceOutline& outline, std::int32_t height, NumberRule rule,
                   const char* closeSubpath);

// Whether an outline encloses a thin area, one to two pixels across (a line, a speck):
// its area over its perimeter, on the polygon through every point (control points
// included, close enough for a size class), below kThinHalfWidth. The sealed layouts
// stroke thin areas once more on top of the underlay: otherwise the thicker
// neighbour's stroke, on top at their seams, fades them along both edges.
inline constexpr double kThinHalfWidth = 1.0;  // pixels
bool isThinArea(const SurfaceOutline& outline);

// Writes every surface's colour and path (paint, called per outline, writes the colour
// line and the path, without the closing operator) in either layout:
// exact: paint then "f" per surface;
// sealed: each surface as a procedure in an array; every path stroked (the underlay:
// last to first, then the thin ones again, first to last; with transparency inside a
// clip that keeps it off the transparent pixels), then every path filled. A picture
// with transparency whose areas share no contour is written exact (sealsSeams).
void writePostScriptAreas(std::ostream& out, const VectorImage& image, const WriterOptions& options,
                          const std::function<void(std::ostream&, const SurfaceOutline&)>& paint);

}  // namespace qelv
