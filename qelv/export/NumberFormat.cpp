#include "qelv/export/NumberFormat.h"

#include <charconv>
#include <cmath>

namespace qelv {

std::size_t formatClassicNumber(double value, char (&text)[kNumberTextSize]) {
    // to_chars follows the "%g" and "%.0f" rules of the C locale by definition and never
    // reads the process locale, so a host's decimal comma cannot reach the files.
    const bool whole = std::abs(value) >= 10000.0 && std::isfinite(value);
    const auto result = whole ? std::to_chars(text, text + kNumberTextSize - 1, value, std::chars_format::fixed, 0)
                              : std::to_chars(text, text + kNumberTextSize - 1, value, std::chars_format::general, 4);
    *result.ptr = '\0';
    return static_cast<std::size_t>(result.ptr - text);
}

std::string classicNumber(double value) {
    char text[kNumberTextSize];
    const std::size_t length = formatClassicNumber(value, text);
    return std::string(text, length);
}

void writeClassicNumber(std::ostream& out, double value) {
    char text[kNumberTextSize];
    const std::size_t length = formatClassicNumber(value, text);
    out.write(text, static_cast<std::streamsize>(length));
}

std::int64_t toGridUnits(double value) {
    // Coordinates are 32-bit floats, far inside the 64-bit range once scaled.
    return std::llround(value * static_cast<double>(kGridUnitsPerPixel));
}

std::string gridUnitText(std::int64_t units) {
    // The magnitude in unsigned arithmetic, which also holds that of the most negative value.
    const auto raw = static_cast<std::uint64_t>(units);
    const std::uint64_t magnitude = units < 0 ? 0u - raw : raw;
    std::string text = units < 0 ? "-" : "";
    text += std::to_string(magnitude / static_cast<std::uint64_t>(kGridUnitsPerPixel));
    std::uint64_t fraction = magnitude % static_cast<std::uint64_t>(kGridUnitsPerPixel);
    if (fraction != 0) {
        char digits[kGridFractionDigits];
        for (int k = kGridFractionDigits - 1; k >= 0; --k) {
            digits[k] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        int count = kGridFractionDigits;
        while (digits[count - 1] == '0') --count;
        text.push_back('.');
        text.append(digits, static_cast<std::size_t>(count));
    }
    return text;
}

void writeGridUnits(std::ostream& out, std::int64_t units) { out << gridUnitText(units); }

void writeInteger(std::ostream& out, std::int32_t value) {
    char text[kNumberTextSize];
    const auto result = std::to_chars(text, text + kNumberTextSize, value);
    out.write(text, result.ptr - text);
}

void writeHexColor(std::ostream& out, std::uint32_t color) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const ColorComponents c = unpackColor(color);
    const std::uint32_t rgb = (c.red << 16) | (c.green << 8) | c.blue;
    char text[6];
    for (int k = 0; k < 6; ++k) text[k] = kDigits[(rgb >> (20 - 4 * k)) & 0xfu];
    out.write(text, 6);
}

}  // namespace qelv
