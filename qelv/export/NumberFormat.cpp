#include "qelv/export/NumberFormat.h"

#include <charconv>

namespace qelv {

std::size_t formatGeneral4(double value, char (&text)[kNumberTextSize]) {
    // to_chars follows the "%g" rules of the C locale by definition and never reads
    // the process locale, so a host's decimal comma cannot reach the files.
    const auto result = std::to_chars(text, text + kNumberTextSize - 1, value, std::chars_format::general, 4);
    *result.ptr = '\0';
    return static_cast<std::size_t>(result.ptr - text);
}

std::string general4(double value) {
    char text[kNumberTextSize];
    const std::size_t length = formatGeneral4(value, text);
    return std::string(text, length);
}

void writeGeneral4(std::ostream& out, double value) {
    char text[kNumberTextSize];
    const std::size_t length = formatGeneral4(value, text);
    out.write(text, static_cast<std::streamsize>(length));
}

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
