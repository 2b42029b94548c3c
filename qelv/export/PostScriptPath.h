// What the EPS and PostScript writers share: the title line and the page form of an
// outline's path.
#pragma once

#include <ostream>

namespace qelv {

class SurfaceOutline;

// "%%Title: " and the caller's path, its control characters written as blanks so that
// a line break in a file name cannot start a line of PostScript; ends the line.
void writeTitleLine(std::ostream& out, const char* path);

// The page y of a picture y: height - y in double, rounded to a 32-bit float
// (y upward on the page, one unit per pixel).
float pageY(float height, float y);

// The start line "x y m" and one line per segment ("x y l", "x0 y0 x1 y1 x2 y2 c"), in
// page coordinates; the closing "f" is the caller's.
void writePagePath(std::ostream& out, const SurfaceOutline& outline, float height);

}  // namespace qelv
