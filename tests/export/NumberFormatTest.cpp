// The writers' number and colour text: printf's "%.4g" without the locale, whole
// numbers from 10000 on; the grid-unit text of the current interface.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <sstream>

#include "qelv/export/NumberFormat.h"

namespace qelv {
namespace {

struct NumberCase {
    double value;
    const char* expected;
};

TEST(NumberFormat, WritesTheDocumentedExamples) {
    const NumberCase cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {12.5, "12.5"},
        {100.0, "100"},
        {0.123456, "0.1235"},
        {-3.25, "-3.25"},
        // From 10000 on the integer part stays exact.
        {12346.0, "12346"},
        {1.2346e4, "12346"},
        {10008.0, "10008"},
        {-20000.4, "-20000"},
        {99999.7, "100000"},
        {10000.0, "10000"},
        {static_cast<double>(16777216.0f), "16777216"},
        {0.00001, "1e-05"},
        {0.498039, "0.498"},
        {0.5019608, "0.502"},
        // 4 significant digits and where the notation switches.
        {9999.0, "9999"},
        {9999.5, "1e+04"},
        {0.0001, "0.0001"},
        {0.00012345, "0.0001234"},
        {0.000099999, "0.0001"},
        {-0.000012, "-1.2e-05"},
        {640.0, "640"},
        {static_cast<double>(0.1f), "0.1"},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(classicNumber(c.value), c.expected) << "value " << c.value;
}

// Against the C library itself, in the C locale, over values spread across the
// ranges that pixel coordinates, their differences and colour components take:
// "%.4g" below 10000 (byte for byte what the files held before), "%.0f" from there on.
TEST(NumberFormat, MatchesPrintfInTheCLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::mt19937 random(20260101u);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-8, 6);
    for (int k = 0; k < 200000; ++k) {
        // Floats widened to double, as the writers print them.
        const double value = static_cast<float>(mantissa(random) * std::pow(10.0, exponent(random)));
        char expected[64];
        std::snprintf(expected, sizeof expected, std::abs(value) < 10000.0 ? "%.4g" : "%.0f", value);
        ASSERT_EQ(classicNumber(value), expected) << "value " << value;
    }
    // Every colour component either writer can produce.
    for (int c = 0; c <= 255; ++c) {
        for (const double value : {c * (1.0 / 255.0), static_cast<double>(static_cast<float>(c) * (1.0f / 255.0f))}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.4g", value);
            ASSERT_EQ(classicNumber(value), expected) << "component " << c;
        }
    }
}

// The float values the writers mostly print are formatted by integer arithmetic; the
// C library decides for every one of a whole binade (where exact ties of the fifth
// digit abound: 1.0625, 1.1875 ...), for every 257th float of both signs from 1e-6 to
// 2^25 (both notations, the switch to whole numbers at 10000 and the end of the integer
// path at 2^24), and for the neighbours of each power of ten.
TEST(NumberFormat, MatchesPrintfOnFloatsWideAndExhaustive) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::uint64_t compared = 0;
    auto check = [&](float single) {
        const double value = single;
        char expected[64];
        std::snprintf(expected, sizeof expected, std::abs(value) < 10000.0 ? "%.4g" : "%.0f", value);
        char text[kNumberTextSize];
        const std::size_t length = formatClassicNumber(value, text);
        ++compared;
        return std::string(text, length) == expected && std::strlen(text) == length;
    };
    auto bits = [](float value) {
        std::uint32_t b;
        std::memcpy(&b, &value, sizeof b);
        return b;
    };
    auto fromBits = [](std::uint32_t b) {
        float value;
        std::memcpy(&value, &b, sizeof value);
        return value;
    };
    for (std::uint32_t b = bits(1.0f); b < bits(2.0f); ++b) ASSERT_TRUE(check(fromBits(b))) << fromBits(b);
    for (std::uint32_t b = bits(1e-6f); b < bits(33554432.0f); b += 257) {
        ASSERT_TRUE(check(fromBits(b))) << fromBits(b);
        ASSERT_TRUE(check(-fromBits(b))) << -fromBits(b);
    }
    for (int e = -6; e <= 7; ++e) {
        const float power = static_cast<float>(std::pow(10.0, e));
        for (std::uint32_t b = bits(power) - 64; b <= bits(power) + 64; ++b) ASSERT_TRUE(check(fromBits(b))) << fromBits(b);
    }
    for (const float edge : {0.0f, -0.0f, 9999.5f, 9999.499f, 9999.501f, 0.00009999f, 16777216.0f, 16777218.0f})
        EXPECT_TRUE(check(edge)) << edge;
    EXPECT_GT(compared, 11000000u);
}

TEST(NumberFormat, GridUnitText) {
    struct GridUnitCase {
        std::int64_t units;
        const char* expected;
    };
    for (const GridUnitCase& c : {GridUnitCase{0, "0"}, GridUnitCase{125000, "12.5"}, GridUnitCase{-2500, "-0.25"},
                                  GridUnitCase{1, "0.0001"}, GridUnitCase{-1, "-0.0001"}, GridUnitCase{1000000, "100"},
                                  GridUnitCase{200000010, "20000.001"}, GridUnitCase{-1234567891, "-123456.7891"}}) {
        EXPECT_EQ(gridUnitText(c.units), c.expected) << c.units;
    }
    // Against printf's exact integer arithmetic over every magnitude class, the signs,
    // and the 64-bit ends.
    std::mt19937_64 random(18u);
    auto expectLikePrintf = [](std::int64_t units) {
        const std::uint64_t magnitude = units < 0 ? 0u - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
        char text[64];
        int length = std::snprintf(text, sizeof text, "%s%llu.%04llu", units < 0 ? "-" : "",
                                   static_cast<unsigned long long>(magnitude / 10000),
                                   static_cast<unsigned long long>(magnitude % 10000));
        while (text[length - 1] == '0') --length;
        if (text[length - 1] == '.') --length;
        ASSERT_EQ(gridUnitText(units), std::string(text, static_cast<std::size_t>(length))) << units;
        std::ostringstream out;
        writeGridUnits(out, units);
        ASSERT_EQ(out.str(), gridUnitText(units)) << units;
    };
    for (int k = 0; k < 300000; ++k) {
        const std::int64_t units = static_cast<std::int64_t>(random() >> (random() % 64));
        expectLikePrintf(units);
        expectLikePrintf(-units);
    }
    for (const std::int64_t units : {INT64_MAX, INT64_MIN, INT64_MIN + 1, std::int64_t{9999}, std::int64_t{10000},
                                     std::int64_t{-10001}, std::int64_t{10}})
        expectLikePrintf(units);
    // Round to nearest, halves away from zero, on the float values the outlines hold.
    EXPECT_EQ(toGridUnits(12.34567f), 123457);
    EXPECT_EQ(toGridUnits(-0.00004f), 0);
    EXPECT_EQ(toGridUnits(19999.5f), 199995000);
    EXPECT_EQ(toGridUnits(0.00005), 1);
}

TEST(NumberFormat, IntegersAndColours) {
    struct IntegerCase {
        std::int32_t value;
        const char* expected;
    };
    for (const IntegerCase& c : {IntegerCase{0, "0"}, IntegerCase{640, "640"}, IntegerCase{1234567, "1234567"},
                                 IntegerCase{-12, "-12"}}) {
        std::ostringstream out;
        writeInteger(out, c.value);
        EXPECT_EQ(out.str(), c.expected) << c.value;
    }
    struct ColourCase {
        std::uint32_t packed;
        const char* expected;
    };
    // Packed red in bits 0..7 comes first in the text.
    for (const ColourCase& c : {ColourCase{0x000000, "000000"}, ColourCase{0xff0000, "0000ff"},
                                ColourCase{0xffffff, "ffffff"}, ColourCase{0x0080ff, "ff8000"},
                                ColourCase{0x010203, "030201"}, ColourCase{0xab000000u | 0x0a0b0c, "0c0b0a"}}) {
        std::ostringstream out;
        writeHexColor(out, c.packed);
        EXPECT_EQ(out.str(), c.expected) << std::hex << c.packed;
    }
}

}  // namespace
}  // namespace qelv
