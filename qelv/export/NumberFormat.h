// Locale-independent number and colour text for the writers.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace qelv {

// Enough for any double in either number rule below (a whole double near 1.8e308 has
// 309 digits) and any 32-bit integer.
inline constexpr std::size_t kNumberTextSize = 320;

// The classic number rule. A magnitude below 10000 is written as printf's "%.4g" does
// in the C locale, whatever the process locale: 4 significant digits, plain notation
// for decimal exponents -4..3, otherwise d.ddde+XX; trailing zeros and a trailing
// point dropped. From 10000 on, "%.4g" would lose the integer part (10008 became
// 1.001e+04, shifting whole paths on large pictures), so such a value is written as
// the nearest whole number in plain notation, the precision 4 digits give to 1000..9999.
// Returns the length.
std::size_t formatClassicNumber(double value, char (&text)[kNumberTextSize]);
std::string classicNumber(double value);
void writeClassicNumber(std::ostream& out, double value);

// The number rule of the current interface: coordinates as whole multiples of
// 1/kGridUnitsPerPixel pixel. Rounding every point to that grid (and writing relative
// moves as differences of grid values) keeps every written point exact, so nothing
// accumulates along a path and a shared boundary is the same in both paths. A tenth
// of a thousandth of a pixel: at 1/1000, resvg drew 1.4 pixels in 10000 of a photo
// more than 2 levels away from its float-exact file; at 1/10000, 0.08.
inline constexpr std::int64_t kGridUnitsPerPixel = 10000;
inline constexpr int kGridFractionDigits = 4;  // decimal digits of one grid unit
constexpr std::int64_t powerOfTen(int n) { return n == 0 ? 1 : 10 * powerOfTen(n - 1); }
static_assert(powerOfTen(kGridFractionDigits) == kGridUnitsPerPixel, "one grid unit is one last fraction digit");
std::int64_t toGridUnits(double value);
// units / kGridUnitsPerPixel in plain decimal notation, trailing zeros and point
// dropped: 125000 -> "12.5", -2500 -> "-0.25", 0 -> "0".
void writeGridUnits(std::ostream& out, std::int64_t units);
std::string gridUnitText(std::int64_t units);
// The same text written at `at`, which has room for kGridTextSize characters; returns
// the end of the text (no terminating zero).
inline constexpr std::size_t kGridTextSize = 24;  // sign, 19 integer digits, point, 4 digits
char* putGridUnits(char* at, std::int64_t units);

// A plain decimal integer, without grouping.
void writeInteger(std::ostream& out, std::int32_t value);

// The three 0..255 components of a packed colour (red in bits 0..7, green 8..15,
// blue 16..23; the bits above are ignored).
struct ColorComponents {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
};
constexpr ColorComponents unpackColor(std::uint32_t color) {
    return {color & 0xffu, (color >> 8) & 0xffu, (color >> 16) & 0xffu};
}

// The packed colour as six lower-case hexadecimal digits in the order red, green, blue.
void writeHexColor(std::ostream& out, std::uint32_t color);

}  // namespace qelv
