/*
 * Checks that Image turns picture files and raw pixel buffers into separate red, green and blue
 * planes with the top row first, and that bad input leaves it without planes. The parameterised
 * test writes one small picture at several depths, loads it back and compares each pixel; writer
 * and check share expectedColour, so both agree on what one bit per pixel can keep. The import
 * tests skip files and pass byte arrays straight in.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "qelv/image/Image.h"

namespace qelv {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// A 3 x 2 picture, top row first.
const std::array<Rgb, 6> kColours = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {128, 64, 32}}};
constexpr int kWidth = 3;
constexpr int kHeight = 2;

struct PictureCase {
    const char* name;
    unsigned bpp;
    FREE_IMAGE_FORMAT format;
    const char* file;
    bool blackAndWhite;  // 1-bit: the colours are reduced to black and white
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// reports instead of the struct's raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// A 1-bit picture turns white where the channel sum exceeds 381, a mean above 127. Pure red sums
// to 255 and becomes black, as does (128, 64, 32) with 224; only the white pixel at index 3, with
// 765, stays white.
Rgb expectedColour(const PictureCase& c, int index) {
    if (!c.blackAndWhite) return kColours[index];
    const Rgb k = kColours[index];
    return (k.r + k.g + k.b) > 3 * 127 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

// Writes the picture with FreeImage, which stores the bottom row first.
void writePicture(const PictureCase& c) {
    FIBITMAP* dib = FreeImage_Allocate(kWidth, kHeight, c.bpp);
    ASSERT_NE(dib, nullptr);
    if (c.bpp <= 8) {
        RGBQUAD* palette = FreeImage_GetPalette(dib);
        // At 8 bits each of the six pixels has its own palette entry, so a pixel's index in
        // kColours is also its palette index.
        const int entries = c.bpp == 1 ? 2 : 6;
        for (int i = 0; i < entries; ++i) {
            const Rgb k = c.bpp == 1 ? (i == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}) : kColours[i];
            palette[i].rgbRed = k.r;
            palette[i].rgbGreen = k.g;
            palette[i].rgbBlue = k.b;
        }
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int index = y * kWidth + x;
            const unsigned storedRow = kHeight - 1 - y;
            if (c.bpp <= 8) {
                // At 1 bit the expected colour is pure black or white, so red alone selects entry
                // 0 or 1.
                BYTE entry = static_cast<BYTE>(c.bpp == 1 ? (expectedColour(c, index).r != 0) : index);
                FreeImage_SetPixelIndex(dib, x, storedRow, &entry);
            } else {
                // RGBQUAD lists blue first. The 77 lands in the alpha byte at 32 bits; the
                // expected colours ignore it, so blending by alpha on load would fail the test.
                RGBQUAD q{kColours[index].b, kColours[index].g, kColours[index].r, 77};
                FreeImage_SetPixelColor(dib, x, storedRow, &q);
            }
        }
    }
    ASSERT_TRUE(FreeImage_Save(c.format, dib, c.file, 0));
    FreeImage_Unload(dib);
}

class ImageLoad : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ImageLoad, GivesThreeTopDownPlanes) {
    const PictureCase& c = GetParam();
    writePicture(c);
    Image image;
    // A successful load returns the byte count of the three planes together, here 3 * 2 * 3 = 18.
    ASSERT_EQ(image.load(c.file), kWidth * kHeight * 3) << c.name;
    ASSERT_EQ(image.getWidth(), kWidth);
    ASSERT_EQ(image.getHeight(), kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const Rgb want = expectedColour(c, i);
        EXPECT_EQ(image.red()[i], want.r) << c.name << " pixel " << i;
        EXPECT_EQ(image.green()[i], want.g) << c.name << " pixel " << i;
        EXPECT_EQ(image.blue()[i], want.b) << c.name << " pixel " << i;
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, ImageLoad,
                         ::testing::Values(PictureCase{"rgba32", 32, FIF_PNG, "p32.png", false},
                                           PictureCase{"rgb24", 24, FIF_BMP, "p24.bmp", false},
                                           PictureCase{"palette8", 8, FIF_PNG, "p8.png", false},
                                           PictureCase{"mono1", 1, FIF_BMP, "p1.bmp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageLoad, RealPictureReportsItsByteCount) {
    Image image;
    EXPECT_EQ(image.load(QELV_TEST_DATA_DIR "/rose.png"), 70 * 46 * 3);
    EXPECT_EQ(image.getWidth(), 70);
    EXPECT_EQ(image.getHeight(), 46);
}

TEST(ImageLoad, UnreadableFilesFailWithoutPlanes) {
    std::FILE* junk = std::fopen("junk.png", "wb");
    std::fputs("this is not a picture", junk);
    std::fclose(junk);
    // junk.png exists and has a picture's extension, so its content has to be what fails.
    for (const char* path : {"missing.png", "junk.png", "picture.unknownextension", ""}) {
        Image image;
        EXPECT_EQ(image.load(path), -1) << path;
        EXPECT_FALSE(image.hasPixels()) << path;
        EXPECT_EQ(image.getWidth(), 0) << path;
    }
}

TEST(ImageImport, ReadsRedGreenBlueRowsTopFirst) {
    const std::uint8_t pixels[] = {255, 0, 0, 0, 0, 255};
    Image image;
    // The row count comes before the row length: 1, 2 means height 1 and width 2.
    ASSERT_TRUE(image.import(pixels, 1, 2));
    EXPECT_EQ(image.getWidth(), 2);
    EXPECT_EQ(image.getHeight(), 1);
    EXPECT_EQ(image.red()[0], 255);
    EXPECT_EQ(image.blue()[0], 0);
    EXPECT_EQ(image.red()[1], 0);
    EXPECT_EQ(image.blue()[1], 255);

    // Importing again into the same Image replaces the earlier planes; 5 is the middle byte of the
    // second triple.
    const std::uint8_t column[] = {1, 2, 3, 4, 5, 6};  // two rows of one pixel
    ASSERT_TRUE(image.import(column, 2, 1));
    EXPECT_EQ(image.green()[1], 5);
}

TEST(ImageImport, RefusesSizesThatCannotDescribeAPicture) {
    const std::uint8_t pixel[] = {1, 2, 3};
    struct Case {
        const char* name;
        const std::uint8_t* pixels;
        std::int32_t rows, rowLength;
    };
    // The buffer holds a single pixel, so a refusal must come before any larger read. Two
    // negatives multiply to a plausible 4, and 65536 * 65536 is 2^32, which wraps to 0 in 32 bits,
    // so testing only the product would miss both.
    const Case cases[] = {
        {"null buffer", nullptr, 1, 1},
        {"zero rows", pixel, 0, 1},
        {"zero row length", pixel, 1, 0},
        {"negative rows", pixel, -1, 1},
        {"negative row length", pixel, 1, -5},
        {"both negative", pixel, -2, -2},
        {"byte count overflows", pixel, 65536, 65536},
        {"just above the limit", pixel, 1, static_cast<std::int32_t>(Image::kMaxPixels + 1)},
        {"largest int", pixel, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_FALSE(image.import(c.pixels, c.rows, c.rowLength)) << c.name;
        EXPECT_FALSE(image.hasPixels()) << c.name;
    }
}

}  // namespace
}  // namespace qelv
