// The picture decoder over the Windows Imaging Component, run under wine: files written
// byte by byte come out as top-down RGB or RGBA rows, from the file and from memory, and
// Image::load turns them into top-down planes exactly as it does over FreeImage on Linux.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PictureFiles.h"
#include "qelv/image/Image.h"
#include "qelv/image/PictureDecoder.h"

namespace qelv {
namespace {

using test::Bytes;
using test::Picture;
using test::PngKind;
using test::Rgba;

// 3 x 2, top row red, green, blue; bottom row white, black, a dark brown.
Picture colourPicture() {
    // A 24-bit row of three pixels takes 9 bytes, which bmpFile pads to 12, so a reader that
    // ignores the padding shifts the second row. The six colours all differ, so swapped rows or
    // channels show too.
    return {3, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                   {255, 255, 255, 255}, {0, 0, 0, 255}, {128, 64, 32, 255}}};
}

// 10 x 3 in two colours: a 1-bit row is then more than one byte wide.
Picture twoColourPicture() {
    Picture p{10, 3, {}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // The light pixels move one column to the right per row: x = 0, 3, 6, 9, then 1, 4, 7,
            // then 2, 5, 8, so rows in the wrong order are noticed. The first pixel is light,
            // which gives light palette index 0 and dark index 1.
            const bool light = (x + 2 * y) % 3 == 0;
            p.pixels.push_back(light ? Rgba{250, 240, 10, 255} : Rgba{5, 20, 90, 255});
        }
    }
    return p;
}

// 4 x 3 grey ramp (red = green = blue).
Picture greyPicture() {
    Picture p{4, 3, {}};
    for (int i = 0; i < 12; ++i) {
        // The largest value is 11 * 23 = 253, so all twelve greys fit a byte and stay distinct.
        const auto v = static_cast<std::uint8_t>(i * 23);
        p.pixels.push_back({v, v, v, 255});
    }
    return p;
}

// 2 x 2 with alpha; the fully transparent pixel still carries its colour.
Picture alphaPicture() {
    // Colours multiplied by alpha would come out as 0, 0, 0 for the first pixel and about 5, 10,
    // 15 for the second, so these values tell straight alpha from premultiplied.
    return {2, 2, {{200, 100, 50, 0}, {10, 20, 30, 128}, {255, 0, 255, 255}, {1, 2, 3, 7}}};
}

// One picture in one encoding: bytes is the encoded file, picture the pixels expected back from
// it.
struct DecodeCase {
    const char* name;
    const char* file;
    Picture picture;
    Bytes bytes;
    bool keepsAlpha;  // the file stores alpha; otherwise the alpha byte is 255
};

// GoogleTest finds this overload by argument type and prints the case name instead of dumping the
// object's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<DecodeCase> decodeCases() {
    // Each picture has to suit its encoding: one bit holds only two colours, the grey kinds store
    // just the red sample, and a picture with real alpha needs an RGBA kind. File names differ
    // between cases so that no case overwrites another's file.
    const Picture colour = colourPicture();
    const Picture two = twoColourPicture();
    const Picture grey = greyPicture();
    const Picture alpha = alphaPicture();
    return {
        {"bmp24", "colour24.bmp", colour, test::bmpFile(colour, 24), false},
        {"bmp24TopDown", "topdown24.bmp", colour, test::bmpFile(colour, 24, true), false},
        {"bmp32", "colour32.BMP", colour, test::bmpFile(colour, 32), false},
        {"bmp8Palette", "palette8.bmp", colour, test::bmpFile(colour, 8), false},
        {"bmp1", "mono1.bmp", two, test::bmpFile(two, 1), false},
        {"pngRgb", "colour.png", colour, test::pngFile(colour, PngKind::Rgb), false},
        {"pngPalette", "palette.png", two, test::pngFile(two, PngKind::Palette), false},
        {"pngGrey", "grey.png", grey, test::pngFile(grey, PngKind::Grey), false},
        {"pngRgba", "alpha.PNG", alpha, test::pngFile(alpha, PngKind::Rgba), true},
        // 16-bit samples keep their high byte, as FreeImage's conversion to 32 bits does.
        {"pngRgb16", "deep.png", colour, test::pngFile(colour, PngKind::Rgb16), false},
        {"pngGrey16", "deepgrey.png", grey, test::pngFile(grey, PngKind::Grey16), false},
        {"pngRgba16", "deepalpha.png", alpha, test::pngFile(alpha, PngKind::Rgba16), true},
    };
}

class WicDecode : public ::testing::TestWithParam<DecodeCase> {
protected:
    // The file is written anew before each test, into the working directory, so a single test can
    // be run alone.
    void SetUp() override { test::writeFile(GetParam().file, GetParam().bytes); }
};

// The rows of a decode in either layout hold the picture, top row first.
void expectRows(const DecodeCase& c, const DecodedPicture& decoded, PixelLayout layout, const char* how) {
    // A failed ASSERT leaves only this function, so the caller goes on with its next decode.
    // Success, size and pixel pointer are checked first because the loop below indexes with the
    // expected size.
    ASSERT_TRUE(decoded.ok()) << c.name << " " << how << ": " << decoded.reason;
    ASSERT_EQ(decoded.width, c.picture.width) << c.name;
    ASSERT_EQ(decoded.height, c.picture.height) << c.name;
    ASSERT_EQ(decoded.layout, layout);
    ASSERT_NE(decoded.pixels, nullptr);
    // The enumerator's value serves as the bytes per pixel, so Rgb has to be 3 and Rgba 4. Rows
    // are expected without padding: in RGB, pixel 1,1 of a picture 3 wide starts at byte 3 * (1 *
    // 3 + 1) = 12.
    const std::size_t step = static_cast<std::size_t>(layout);
    for (int y = 0; y < c.picture.height; ++y) {
        for (int x = 0; x < c.picture.width; ++x) {
            const std::uint8_t* stored = decoded.pixels.get() + step * (static_cast<std::size_t>(y) * c.picture.width + x);
            const Rgba& want = c.picture.at(x, y);
            const std::string where =
                std::string(c.name) + " " + how + " pixel " + std::to_string(x) + "," + std::to_string(y);
            EXPECT_EQ(stored[0], want.r) << where;
            EXPECT_EQ(stored[1], want.g) << where;
            EXPECT_EQ(stored[2], want.b) << where;
            if (layout == PixelLayout::Rgba) {
                // The 32-bit bitmap stores 0 in its fourth byte, so a decoder that passed that
                // byte on as alpha would fail here.
                EXPECT_EQ(stored[3], c.keepsAlpha ? want.a : 255) << where;
            }
        }
    }
}

TEST_P(WicDecode, GivesTopDownRowsFromFileAndMemory) {
    const DecodeCase& c = GetParam();
    ASSERT_NE(formatFromName(c.file), PictureFormat::Unknown) << c.name;
    // Every file is asked for in both layouts, so pictures with alpha are also read as RGB, where
    // their colours must stay unblended.
    for (const PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Rgba}) {
        DecodeOptions options;
        options.layout = layout;
        EncodedPicture file;
        file.path = c.file;
        expectRows(c, decodePicture(file, options), layout, "file");
        EncodedPicture memory;
        memory.bytes = c.bytes.data();
        memory.size = c.bytes.size();
        // The bytes come without a path, so the name carries the extension. They still belong to
        // the test parameter, which outlives the call.
        memory.name = c.file;
        expectRows(c, decodePicture(memory, options), layout, "memory");
    }
}

TEST_P(WicDecode, ImageLoadGivesTopDownPlanes) {
    const DecodeCase& c = GetParam();
    Image image;
    // The result counts three colour bytes per pixel and no alpha: 18 for the 3 x 2 picture, 12
    // for the 2 x 2 one with alpha.
    ASSERT_EQ(image.load(c.file), c.picture.width * c.picture.height * 3) << c.name;
    ASSERT_EQ(image.getWidth(), c.picture.width);
    ASSERT_EQ(image.getHeight(), c.picture.height);
    for (int y = 0; y < c.picture.height; ++y) {
        for (int x = 0; x < c.picture.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * c.picture.width + x;
            const Rgba& want = c.picture.at(x, y);
            const std::string where = std::string(c.name) + " pixel " + std::to_string(x) + "," + std::to_string(y);
            EXPECT_EQ(image.red()[i], want.r) << where;
            EXPECT_EQ(image.green()[i], want.g) << where;
            EXPECT_EQ(image.blue()[i], want.b) << where;
        }
    }
}

TEST_P(WicDecode, HeaderGivesTheSizeWithoutPixels) {
    const DecodeCase& c = GetParam();
    EncodedPicture file;
    file.path = c.file;
    const DecodedPicture header = readPictureHeader(file, DecodeOptions{});
    ASSERT_TRUE(header.ok()) << c.name << ": " << header.reason;
    EXPECT_EQ(header.width, c.picture.width) << c.name;
    EXPECT_EQ(header.height, c.picture.height) << c.name;
    EXPECT_EQ(header.pixels, nullptr) << c.name;
}

// The last argument makes the case name part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, WicDecode, ::testing::ValuesIn(decodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    PictureFormat format;
};

TEST(WicFormatFromName, ExtensionDecides) {
    // Expected rule: the text after the last dot of the last path component decides, whatever its
    // letter case, and both kinds of slash end a folder name. So C:\d.bmp\p.gif is a GIF, while
    // dir.png/file has no extension.
    const NameCase cases[] = {
        {"a.png", PictureFormat::Png},          {"A.PNG", PictureFormat::Png},           {"x.bmp", PictureFormat::Bmp},
        {"x.Dib", PictureFormat::Bmp},          {"photo.jpg", PictureFormat::Jpeg},      {"photo.JPEG", PictureFormat::Jpeg},
        {"anim.gif", PictureFormat::Gif},       {"scan.tif", PictureFormat::Tiff},       {"scan.tiff", PictureFormat::Tiff},
        {"icon.ico", PictureFormat::Ico},       {"C:\\d.bmp\\p.gif", PictureFormat::Gif}, {"dir.png/file", PictureFormat::Unknown},
        {"dir.png\\file", PictureFormat::Unknown}, {"noextension", PictureFormat::Unknown}, {"picture.tga", PictureFormat::Unknown},
        {"trailingdot.", PictureFormat::Unknown}, {"double.png.txt", PictureFormat::Unknown}, {"", PictureFormat::Unknown},
    };
    for (const NameCase& c : cases) EXPECT_EQ(formatFromName(c.name), c.format) << c.name;
    EXPECT_EQ(formatFromName(nullptr), PictureFormat::Unknown);
}

struct RefusedCase {
    const char* name;
    const char* file;
    Bytes bytes;  // empty: the file is not written
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusedCase> refusedCases() {
    const Picture colour = colourPicture();
    const Bytes png = test::pngFile(colour, PngKind::Rgb);
    const Bytes bmp = test::bmpFile(colour, 24);
    // The PNG cut at 40 bytes keeps its signature and whole header chunk (8 + 25 = 33) and ends
    // inside the start of the data chunk. The bitmap cut at 20 ends 6 bytes into its second
    // header, before the width is complete. The two huge files announce large sizes but hold only
    // the data of a 3 x 2 picture.
    return {
        {"missingFile", "missing.png", {}},
        {"bitmapNamedPng", "bitmap.png", bmp},
        {"pngNamedBmp", "png.bmp", png},
        {"truncatedPng", "truncated.png", Bytes(png.begin(), png.begin() + 40)},
        {"truncatedBmp", "truncated.bmp", Bytes(bmp.begin(), bmp.begin() + 20)},
        {"emptyFile", "empty.png", Bytes{}},
        {"unknownExtension", "colour.tga", png},
        {"hugeBmpHeader", "huge.bmp", test::bmpFile(colour, 24, false, 60000, 60000)},
        {"hugePngHeader", "huge.png", test::pngFile(colour, PngKind::Rgb, 2000000)},
    };
}

class WicRefuse : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WicRefuse, ImageLoadFailsAndKeepsNoPlanes) {
    const RefusedCase& c = GetParam();
    // The case name decides, not the empty byte list: emptyFile has no bytes either, but is
    // written as a file of length zero.
    if (std::string(c.name) != "missingFile") test::writeFile(c.file, c.bytes);
    Image image;
    EXPECT_EQ(image.load(c.file), -1) << c.name;
    EXPECT_FALSE(image.hasPixels()) << c.name;
    EXPECT_EQ(image.red(), nullptr) << c.name;
    EXPECT_EQ(image.getWidth(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, WicRefuse, ::testing::ValuesIn(refusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(WicHeader, HugeBitmapIsRefusedBeforeItsPixels) {
    // The size of a header is read without decoding, so a file announcing more pixels
    // than the limit is refused before any pixel memory is asked for.
    test::writeFile("huge.bmp", test::bmpFile(colourPicture(), 24, false, 60000, 60000));
    EncodedPicture file;
    file.path = "huge.bmp";
    DecodeOptions options;
    // The limit is one pixel below the 3,600,000,000 announced, so this tests the exact boundary.
    // The LL suffix makes the product 64-bit, as it does not fit a 32-bit int.
    options.maxPixels = 60000LL * 60000 - 1;
    const DecodedPicture header = readPictureHeader(file, options);
    EXPECT_EQ(header.error, DecodeError::TooLarge);
    EXPECT_NE(header.reason.find("60000 x 60000"), std::string::npos) << header.reason;
    const DecodedPicture decoded = decodePicture(file, options);
    EXPECT_EQ(decoded.error, DecodeError::TooLarge);
    EXPECT_EQ(decoded.pixels, nullptr);
}

TEST(WicDecoder, MissingInputIsRefused) {
    EXPECT_FALSE(decodePicture(EncodedPicture{}, DecodeOptions{}).ok());
    EncodedPicture missing;
    missing.path = "missing.png";
    // This relies on no test here ever writing missing.png.
    EXPECT_EQ(decodePicture(missing, DecodeOptions{}).error, DecodeError::NotFound);
    // By name, a PNG named .tga is of no format the imaging component reads here.
    test::writeFile("colour.tga", test::pngFile(colourPicture(), PngKind::Rgb));
    EncodedPicture unknown;
    unknown.path = "colour.tga";
    const DecodedPicture refused = decodePicture(unknown, DecodeOptions{});
    EXPECT_EQ(refused.error, DecodeError::NotAPicture);
    // The refusal follows the name, yet the reason must still report what the content is.
    EXPECT_NE(refused.reason.find("the content is PNG"), std::string::npos) << refused.reason;
    EXPECT_FALSE(decodesFormat(PictureFormat::Unknown));
    EXPECT_FALSE(decodesFormat(PictureFormat::Tga));
    EXPECT_TRUE(decodesFormat(PictureFormat::Png));
}

TEST(WicPicture, RosePhotoLoadsAtItsSize) {
    Image image;
    ASSERT_EQ(image.load(QELV_TEST_DATA_DIR "/rose.png"), 70 * 46 * 3);
    EXPECT_EQ(image.getWidth(), 70);
    EXPECT_EQ(image.getHeight(), 46);
    // A photo: the planes are not all one value.
    int distinct = 0;
    // Only the red plane is read, and a single pixel that differs from the first is enough to
    // pass.
    for (int i = 1; i < 70 * 46; ++i) distinct += image.red()[i] != image.red()[0];
    EXPECT_GT(distinct, 0);
}

}  // namespace
}  // namespace qelv
