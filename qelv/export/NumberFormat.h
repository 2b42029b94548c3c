// Locale-independent number and colour text for the writers.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace qelv {

// Enough for any double in 4-digit general notation ("-1.235e-308") and any 32-bit integer.
inline constexpr std::size_t kNumberTextSize = 32;

// Writes value as printf's "%.4g" does in the C locale, whatever the process locale:
// 4 significant digits, plain notation for decimal exponents -4..3, otherwise
// d.ddde+XX; trailing zeros and a trailing point dropped. Returns the length.
std::size_t formatGeneral4(double value, char (&text)[kNumberTextSize]);
std::string general4(double value);
void writeGeneral4(std::ostream& out, double value);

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
