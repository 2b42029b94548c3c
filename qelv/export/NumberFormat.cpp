#include "qelv/export/NumberFormat.h"

#include <charconv>
#include <cmath>

namespace qelv {

namespace {

constexpr std::uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// n / 2^shift rounded to the nearest integer, a tie to the even one (1 <= shift <= 63).
std::uint64_t roundedShift(std::uint64_t n, int shift) {
    const std::uint64_t quotient = n >> shift;
    const std::uint64_t remainder = n & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    return quotient + ((remainder > half || (remainder == half && (quotient & 1) != 0)) ? 1 : 0);
}

// Writes the digits of value (< 10^9) at `at`; returns the end.
char* putDigits(char* at, std::uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *at++ = digits[--count];
    return at;
}

// The classic rule by integer arithmetic for the numbers the writers mostly see: values
// of a 32-bit float (outline coordinates are floats) from 1e-4 up to 2^24. Such a value
// is m * 2^-k exactly (m < 2^24, 1 <= k <= 38 here), so m * 10^s / 2^k gives the digits
// exactly and is rounded as printf and to_chars round the exact value: to the nearest,
// a tie to the even digit. 0 when the value is outside that range (the caller then
// formats it the general way).
std::size_t formatFloatClassic(double value, char* text) {
    const double magnitude = std::abs(value);
    if (!(magnitude >= 1e-4 && magnitude < 16777216.0)) return 0;
    const auto single = static_cast<float>(magnitude);
    if (static_cast<double>(single) != magnitude) return 0;
    int exponent = 0;
    const float fraction = std::frexp(single, &exponent);  // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 24));  // exact: 24 bits
    const int shift = 24 - exponent;  // magnitude = mantissa / 2^shift
    char* at = text;
    if (value < 0) *at++ = '-';
    if (magnitude >= 10000.0) {
        // The nearest whole number; shift <= 10 from 10000 on.
        const std::uint64_t whole = shift > 0 ? roundedShift(mantissa, shift) : mantissa << -shift;
        at = putDigits(at, static_cast<std::uint32_t>(whole));
        *at = '\0';
        return static_cast<std::size_t>(at - text);
    }
    // The decimal exponent x with 10^x <= magnitude < 10^(x+1), from a first guess that
    // the exact digit count below corrects.
    int x = magnitude >= 1.0 ? (magnitude >= 1000.0 ? 3 : magnitude >= 100.0 ? 2 : magnitude >= 10.0 ? 1 : 0)
                             : (magnitude >= 0.1 ? -1 : magnitude >= 0.01 ? -2 : magnitude >= 0.001 ? -3 : -4);
    // Four significant digits: magnitude * 10^(3 - x), truncated, lies in [1000, 10000).
    std::uint64_t digits = 0;
    for (;;) {
        const std::uint64_t scaled = mantissa * kPowersOfTen[3 - x];  // < 2^24 * 10^7
        const std::uint64_t truncated = scaled >> shift;
        if (truncated >= 10000 && x < 3) {
            ++x;
        } else if (truncated < 1000 && x > -4) {
            --x;
        } else {
            digits = roundedShift(scaled, shift);
            break;
        }
    }
    if (digits < 1000) return 0;  // below 1e-4 after all: the exponent notation
    if (digits == 10000) {
        // Rounded up to the next power of ten: one digit fewer after the point.
        digits = 1000;
        ++x;
    }
    if (x > 3) return 0;  // 9999.5 and above: "1e+04"
    // Plain notation: 3 - x digits after the point, trailing zeros and point dropped.
    char four[4];
    for (int k = 3; k >= 0; --k) {
        four[k] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int last = 3;
    while (last > 0 && last > x && four[last] == '0') --last;  // the last digit written
    if (x >= 0) {
        for (int k = 0; k <= x; ++k) *at++ = four[k];
        if (last > x) {
            *at++ = '.';
            for (int k = x + 1; k <= last; ++k) *at++ = four[k];
        }
    } else {
        *at++ = '0';
        *at++ = '.';
        for (int k = -1; k > x; --k) *at++ = '0';
        for (int k = 0; k <= last; ++k) *at++ = four[k];
    }
    *at = '\0';
    return static_cast<std::size_t>(at - text);
}

}  // namespace

std::size_t formatClassicNumber(double value, char (&text)[kNumberTextSize]) {
    if (const std::size_t length = formatFloatClassic(value, text); length != 0) return length;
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

char* putGridUnits(char* at, std::int64_t units) {
    // The magnitude in unsigned arithmetic, which also holds that of the most negative value.
    const auto raw = static_cast<std::uint64_t>(units);
    const std::uint64_t magnitude = units < 0 ? 0u - raw : raw;
    if (units < 0) *at++ = '-';
    const auto unit = static_cast<std::uint64_t>(kGridUnitsPerPixel);
    const std::uint64_t whole = magnitude / unit;
    std::uint64_t fraction = magnitude % unit;
    char digits[20];
    int count = 0;
    std::uint64_t rest = whole;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (count > 0) *at++ = digits[--count];
    if (fraction != 0) {
        char tail[kGridFractionDigits];
        for (int k = kGridFractionDigits - 1; k >= 0; --k) {
            tail[k] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        int kept = kGridFractionDigits;
        while (tail[kept - 1] == '0') --kept;
        *at++ = '.';
        for (int k = 0; k < kept; ++k) *at++ = tail[k];
    }
    return at;
}

std::string gridUnitText(std::int64_t units) {
    char text[kGridTextSize];
    return std::string(text, putGridUnits(text, units));
}

void writeGridUnits(std::ostream& out, std::int64_t units) {
    char text[kGridTextSize];
    out.write(text, putGridUnits(text, units) - text);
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
