// The header readers for the formats whose decoder cannot report a size without
// decoding: each case is a header made byte by byte and the size it announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelv/image/PictureHeader.h"

namespace qelv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The argument arrives as a C string, so a literal ends at its first zero byte; cases that need
// zero bytes add them with a Bytes list or zeros().
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The left side is taken by value, so a chain of + keeps appending to a temporary and the parts
// end up in file order, read from left to right.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The value must fit in 16 bits, since the casts drop higher bits without a warning. For example,
// 60000 is 0xEA60 and becomes 0x60, 0xEA here, but 0xEA, 0x60 in be16.
Bytes le16(unsigned v) { return {static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>(v >> 8)}; }
Bytes be16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)}; }
Bytes be32(unsigned v) { return be16(v >> 16) + be16(v & 0xffff); }
// The low half goes first and each half is itself little-endian: 70000 is 0x00011170 and becomes
// 0x70, 0x11, 0x01, 0x00.
Bytes le32(unsigned v) { return le16(v & 0xffff) + le16(v >> 16); }
// The parentheses choose the count-and-value constructor; braces would mean a list of elements.
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The width and height are compared only when readable is true, so the zeros in the refused cases
// state no expected size.
struct HeaderCase {
    const char* name;
    PictureFormat format;
    Bytes bytes;
    bool readable;
    std::int64_t width, height;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name and
// not as a dump of its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// A GIF screen of 10 x 8 with a two-entry colour table, then the given blocks.
Bytes gifStart(unsigned w = 10, unsigned h = 8) { return text("GIF89a") + le16(w) + le16(h) + Bytes{0x80, 0, 0} + zeros(6); }
// An image descriptor at the given offset, without a local colour table, then a fixed two-byte
// data block, the zero that ends the data, and the trailer. The pixel data does not grow with w
// and h, so a case can announce 60000 x 40000 and stay a few dozen bytes long.
Bytes gifImage(unsigned left, unsigned top, unsigned w, unsigned h) {
    return Bytes{0x2C} + le16(left) + le16(top) + le16(w) + le16(h) + Bytes{0, 2, 2, 0x44, 0x01, 0, 0x3B};
}
// The comment is split into two sub-blocks of 5 and 3 bytes before the closing zero, so a reader
// has to follow the chain of lengths to find the image behind it; skipping one block would land on
// the second length byte.
const Bytes kGifComment = Bytes{0x21, 0xFE, 5} + text("hello") + Bytes{3} + text("abc") + Bytes{0};

// A GIF's size must cover both its screen and its image's far edge: an image at 5, 6 of 60000 x
// 40000 on a 10 x 8 screen gives 60005 x 40006. A WBMP side holds seven bits per byte, with the
// top bit set on all bytes but the last: 0x83 0xD4 0x60 is 3 * 16384 + 84 * 128 + 96 = 60000. An
// MNG likewise reports the larger embedded PNG, not its own 100 x 50 frame.
std::vector<HeaderCase> headerCases() {
    // DDS and JP2 store the height before the width, so their bytes stand in the opposite order to
    // the expected pair; unequal sides make a swap show up.
    return {
        {"gif_screen_and_image", PictureFormat::Gif, gifStart() + gifImage(0, 0, 10, 8), true, 10, 8},
        {"gif_image_beyond_screen", PictureFormat::Gif, gifStart() + kGifComment + gifImage(5, 6, 60000, 40000), true, 60005, 40006},
        {"gif_screen_larger", PictureFormat::Gif, gifStart(60000, 60000) + gifImage(0, 0, 2, 2), true, 60000, 60000},
        {"gif_without_image", PictureFormat::Gif, gifStart() + kGifComment, false, 0, 0},
        {"gif_cut_in_extension", PictureFormat::Gif, gifStart() + Bytes{0x21, 0xFE, 200, 'x'}, false, 0, 0},
        {"gif_bad_signature", PictureFormat::Gif, text("GIF12a") + zeros(20), false, 0, 0},
        {"wbmp_multibyte", PictureFormat::Wbmp, Bytes{0, 0, 0x83, 0xD4, 0x60, 0x83, 0xD4, 0x60}, true, 60000, 60000},
        {"wbmp_small", PictureFormat::Wbmp, Bytes{0, 0, 4, 3, 0xff}, true, 4, 3},
        {"wbmp_cut", PictureFormat::Wbmp, Bytes{0, 0, 0x83}, false, 0, 0},
        {"wbmp_other_type", PictureFormat::Wbmp, Bytes{1, 0, 4, 3}, false, 0, 0},
        {"wbmp_extension_headers", PictureFormat::Wbmp, Bytes{0, 0x80, 0x7f, 1, 1}, false, 0, 0},
        {"sgi", PictureFormat::Sgi, be16(474) + Bytes{0, 1} + be16(3) + be16(60000) + be16(500) + be16(3), true, 60000, 500},
        {"sgi_bad_magic", PictureFormat::Sgi, be16(475) + zeros(10), false, 0, 0},
        {"dds", PictureFormat::Dds, text("DDS ") + le32(124) + le32(0x1007) + le32(300) + le32(70000), true, 70000, 300},
        {"mng_frame", PictureFormat::Mng, Bytes{0x8a, 'M', 'N', 'G', '\r', '\n', 0x1a, '\n'} + be32(28) + text("MHDR") + be32(100) + be32(50) + zeros(24),
         true, 100, 50},
        {"mng_larger_embedded_png", PictureFormat::Mng,
         Bytes{0x8a, 'M', 'N', 'G', '\r', '\n', 0x1a, '\n'} + be32(28) + text("MHDR") + be32(100) + be32(50) + zeros(20) + zeros(4) +
             be32(13) + text("IHDR") + be32(60000) + be32(60000) + zeros(5),
         true, 60000, 60000},
        {"iff", PictureFormat::Iff, text("FORM") + be32(40) + text("ILBM") + text("ANNO") + be32(3) + text("abc") + Bytes{0} + text("BMHD") + be32(20) +
             be16(640) + be16(65535),
         true, 640, 65535},
        {"j2k", PictureFormat::J2k, Bytes{0xff, 0x4f, 0xff, 0x51} + be16(47) + be16(0) + be32(60000) + be32(60000) + zeros(8), true, 60000, 60000},
        {"jp2", PictureFormat::Jp2, be32(12) + text("jP  ") + zeros(4) + be32(45) + text("jp2h") + be32(22) + text("ihdr") + be32(700) + be32(900), true,
         900, 700},
        {"pict_with_file_header", PictureFormat::Pict, zeros(512) + be16(0) + be16(0) + be16(0) + be16(30000) + be16(30000), true, 30000, 30000},
        {"xbm", PictureFormat::Xbm, text("#define pic_width 60000\n#define pic_height 7\nstatic char pic_bits[] = {0x00};\n"), true, 60000, 7},
        {"xbm_without_height", PictureFormat::Xbm, text("#define pic_width 60000\n"), false, 0, 0},
        {"empty", PictureFormat::Gif, Bytes{}, false, 0, 0},
    };
}

class DeclaredSizeCase : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DeclaredSizeCase, ReadsTheAnnouncedSize) {
    const HeaderCase& c = GetParam();
    // Checked first because a format without a reader also gives no size, and a refused case would
    // then pass without its bytes having been examined.
    ASSERT_TRUE(hasHeaderReader(c.format)) << c.name;
    const auto size = readDeclaredSize(c.format, c.bytes.data(), c.bytes.size());
    // A mismatch must end the test here, as the lines below dereference the size. For a refused
    // case, an empty result is the success and the next line returns.
    ASSERT_EQ(size.has_value(), c.readable) << c.name;
    if (!size) return;
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
}

// ValuesIn copies the cases, so the temporary vector may go away. The case name becomes part of
// the test name and must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Headers, DeclaredSizeCase, ::testing::ValuesIn(headerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The two functions must agree: where hasHeaderReader says no, readDeclaredSize gives an empty
// result and not a made-up size, even for Unknown.
TEST(DeclaredSize, FormatsWithAHeaderOnlyLoadHaveNoReader) {
    for (PictureFormat format : {PictureFormat::Png, PictureFormat::Bmp, PictureFormat::Jpeg, PictureFormat::Tiff, PictureFormat::Unknown}) {
        EXPECT_FALSE(hasHeaderReader(format)) << formatName(format);
        const Bytes some = zeros(64);
        EXPECT_FALSE(readDeclaredSize(format, some.data(), some.size()).has_value()) << formatName(format);
    }
}

// The format from the first bytes: signatures, what other content is, and the formats
// left to the file name.
struct ContentCase {
    const char* name;
    Bytes bytes;
    PictureFormat format;
    const char* other;  // null when the content says nothing else
};

TEST(ContentKind, SignaturesAndOtherContent) {
    // Two letters are not enough for a BMP: the header size at offset 14 must also be a known one,
    // so 124 is accepted and 99 is not. WebP and HEIF are recognised by marks further in, at
    // offsets 8 and 4, and the SVG by its element behind the XML declaration. The accented letter
    // shows that text may hold bytes beyond ASCII.
    const ContentCase cases[] = {
        {"png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'} + zeros(8), PictureFormat::Png, nullptr},
        {"jpeg", Bytes{0xff, 0xd8, 0xff, 0xe0}, PictureFormat::Jpeg, nullptr},
        {"gif", text("GIF89a") + zeros(7), PictureFormat::Gif, nullptr},
        {"tiff_little_endian", text("II") + Bytes{42, 0} + zeros(4), PictureFormat::Tiff, nullptr},
        {"bmp_version5", text("BM") + zeros(12) + le32(124), PictureFormat::Bmp, nullptr},
        {"bmp_unknown_header_size", text("BM") + zeros(12) + le32(99), PictureFormat::Unknown, nullptr},
        {"ppm", text("P6\n3 2\n255\n"), PictureFormat::Ppm, nullptr},
        {"pbm_plain", text("P1 2 2\n0 1 1 0\n"), PictureFormat::Pbm, nullptr},
        {"radiance", text("#?RADIANCE\n"), PictureFormat::Hdr, nullptr},
        {"pfm", text("PF\n3 2\n-1\n"), PictureFormat::Pfm, nullptr},
        {"psd", text("8BPS") + Bytes{0, 1}, PictureFormat::Psd, nullptr},
        {"webp", text("RIFF") + le32(20) + text("WEBPVP8 "), PictureFormat::WebP, nullptr},
        {"xpm", text("/* XPM */\nstatic char *x[] = {\n"), PictureFormat::Xpm, nullptr},
        {"pdf", text("%PDF-1.7\n"), PictureFormat::Unknown, "a PDF document"},
        {"zip", Bytes{'P', 'K', 3, 4} + zeros(8), PictureFormat::Unknown, "a ZIP archive (or an office document)"},
        {"heif", Bytes{0, 0, 0, 0x18} + text("ftypheic") + zeros(8), PictureFormat::Unknown,
         "a HEIF picture, a format that is not read"},
        {"svg", text("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"), PictureFormat::Unknown,
         "an SVG document (already a vector picture)"},
        {"utf8_text", text("caf\xc3\xa9 au lait\n"), PictureFormat::Unknown, "text"},
        // A TGA has no signature: its name decides.
        {"tga", Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 24, 0}, PictureFormat::Unknown, nullptr},
        {"empty", Bytes{}, PictureFormat::Unknown, nullptr},
    };
    for (const ContentCase& c : cases) {
        // The empty case passes a length of zero with a pointer that may be null, so the length
        // has to be looked at before any byte.
        const ContentKind kind = formatFromContent(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(kind.format, c.format) << c.name << ": " << formatName(kind.format);
        // Building a std::string from null is undefined, so null becomes "-" on both sides. The
        // strings also make this a comparison of the words; two const char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(kind.other != nullptr ? kind.other : "-"), std::string(c.other != nullptr ? c.other : "-"))
            << c.name;
    }
}

// The article follows the sound of the name and not its first letter: MNG and SGI are spelled out,
// "em" and "ess", and take "an".
TEST(FormatName, ArticleAsSaidAloud) {
    EXPECT_EQ(withArticle(PictureFormat::Png), "a PNG");
    EXPECT_EQ(withArticle(PictureFormat::Mng), "an MNG");
    EXPECT_EQ(withArticle(PictureFormat::Exr), "an OpenEXR");
    // Starts with S like SGI below, but is spoken as a word, so a rule based on the first letter
    // alone would get one of the two wrong.
    EXPECT_EQ(withArticle(PictureFormat::SunRaster), "a Sun raster");
    EXPECT_EQ(withArticle(PictureFormat::Sgi), "an SGI");
}

// The fewest bytes a file needs for the pixels its header announces.
struct MinimumCase {
    const char* name;
    PictureFormat format;
    Bytes bytes;
    std::int64_t width, height;
    // False when no lower bound can be given; the minimum is then 0 and is not compared.
    bool decidable;
    std::uint64_t minimum;
};

TEST(MinimumFileSize, FromEachFormatsCompressionBound) {
    // Eight bits per sample and colour type 2 make three bytes per pixel. The bytes stop before
    // the chunk's four-byte checksum, which the expected 33 bytes of signature and header chunk do
    // include.
    const Bytes pngHeader = Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'} + be32(13) + text("IHDR") + be32(1032) +
                            be32(1000) + Bytes{8, 2, 0, 0, 0};
    // Holds only the first 34 bytes, up to the compression field, which is enough to work out the
    // row size although the pixels are said to start at 54.
    const Bytes bmpHeader = text("BM") + le32(0) + le32(0) + le32(54) + le32(40) + le32(10) + le32(4) + le16(1) +
                            le16(24) + le32(0);
    // Run-length coding leaves rows without a fixed stored size, so the same 10 x 4 picture has no
    // minimum here.
    const Bytes bmpRle = text("BM") + le32(0) + le32(0) + le32(54) + le32(40) + le32(10) + le32(4) + le16(1) + le16(8) +
                         le32(1);
    // The divisions round down, which keeps each result a true lower bound: the GIF needs 13 +
    // 61889 = 61902 bytes, the PNG 33 + 3000 = 3033 and the uncompressed BMP 54 + 96 + 30 = 180.
    const MinimumCase cases[] = {
        // 26000 x 26000 pixels need at least 3 bits per 4096 pixels.
        {"gif_image", PictureFormat::Gif, gifStart(26000, 26000) + gifImage(0, 0, 26000, 26000), 26000, 26000, true,
         13 + 26000ull * 26000 * 3 / (8 * 4096)},
        {"gif_without_image", PictureFormat::Gif, gifStart(), 10, 8, false, 0},
        // Rows of 1 + 3 * 1032 bytes, deflated at most 1032 times.
        {"png_rgb", PictureFormat::Png, pngHeader, 1032, 1000, true, 33 + (1 + 3 * 1032ull) * 1000 / 1032},
        // Rows of 30 bytes padded to 32, the last one without its padding.
        {"bmp_uncompressed", PictureFormat::Bmp, bmpHeader, 10, 4, true, 54 + 32 * 3 + 30},
        {"bmp_run_length", PictureFormat::Bmp, bmpRle, 10, 4, false, 0},
        {"tiff_has_no_bound", PictureFormat::Tiff, zeros(64), 10, 4, false, 0},
    };
    for (const MinimumCase& c : cases) {
        const auto minimum = minimumFileSize(c.format, c.bytes.data(), c.bytes.size(), c.width, c.height);
        // An expected empty result ends the check of that case, while an unexpected one stops the
        // test before the value is used.
        ASSERT_EQ(minimum.has_value(), c.decidable) << c.name;
        if (minimum) {
            EXPECT_EQ(*minimum, c.minimum) << c.name;
        }
    }
}

TEST(BmpVersion3Header, LaterHeadersAreCutToTheirFirst40Bytes) {
    // A version 5 header (124 bytes) of a 1 x 1 picture, 24 bits, then one padded row.
    const Bytes v5 = text("BM") + le32(14 + 124 + 4) + le32(0) + le32(14 + 124) + le32(124) + le32(1) + le32(1) +
                     le16(1) + le16(24) + le32(0) + zeros(124 - 20) + Bytes{1, 2, 3, 0};
    std::vector<std::uint8_t> v3;
    ASSERT_TRUE(bmpWithVersion3Header(v5.data(), v5.size(), v3));
    // 84 bytes of the long header are gone: 14 + 124 + 4 = 142 becomes 58.
    ASSERT_EQ(v3.size(), 14u + 40 + 4);
    // The fields are 32-bit little-endian, and the expected 40, 54 and 58 are all below 256, so
    // these checks look at the lowest byte alone.
    EXPECT_EQ(v3[14], 40);                         // header size
    EXPECT_EQ(v3[10], 54);                         // pixel offset moved with it
    EXPECT_EQ(v3[2], 58);                          // file size
    EXPECT_EQ(Bytes(v3.end() - 4, v3.end()), (Bytes{1, 2, 3, 0}));  // the pixels stay
    // The header size at offset 14 is already 40, so there is nothing to cut: the function returns
    // false and leaves the output vector empty.
    const Bytes v3Already = text("BM") + zeros(12) + le32(40) + zeros(40);
    std::vector<std::uint8_t> untouched;
    EXPECT_FALSE(bmpWithVersion3Header(v3Already.data(), v3Already.size(), untouched));
    EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace qelv
