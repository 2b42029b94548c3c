// The header readers for the formats whose decoder cannot report a size without
// decoding: each case is a header made byte by byte and the size it announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelv/image/PictureHeader.h"

namespace qelv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes le16(unsigned v) { return {static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>(v >> 8)}; }
Bytes be16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)}; }
Bytes be32(unsigned v) { return be16(v >> 16) + be16(v & 0xffff); }
Bytes le32(unsigned v) { return le16(v & 0xffff) + le16(v >> 16); }
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

struct HeaderCase {
    const char* name;
    PictureFormat format;
    Bytes bytes;
    bool readable;
    std::int64_t width, height;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// A GIF screen of 10 x 8 with a two-entry colour table, then the given blocks.
Bytes gifStart(unsigned w = 10, unsigned h = 8) { return text("GIF89a") + le16(w) + le16(h) + Bytes{0x80, 0, 0} + zeros(6); }
Bytes gifImage(unsigned left, unsigned top, unsigned w, unsigned h) {
    return Bytes{0x2C} + le16(left) + le16(top) + le16(w) + le16(h) + Bytes{0, 2, 2, 0x44, 0x01, 0, 0x3B};
}
const Bytes kGifComment = Bytes{0x21, 0xFE, 5} + text("hello") + Bytes{3} + text("abc") + Bytes{0};

std::vector<HeaderCase> headerCases() {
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
    ASSERT_TRUE(hasHeaderReader(c.format)) << c.name;
    const auto size = readDeclaredSize(c.format, c.bytes.data(), c.bytes.size());
    ASSERT_EQ(size.has_value(), c.readable) << c.name;
    if (!size) return;
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Headers, DeclaredSizeCase, ::testing::ValuesIn(headerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeclaredSize, FormatsWithAHeaderOnlyLoadHaveNoReader) {
    for (PictureFormat format : {PictureFormat::Png, PictureFormat::Bmp, PictureFormat::Jpeg, PictureFormat::Tiff, PictureFormat::Unknown}) {
        EXPECT_FALSE(hasHeaderReader(format)) << formatName(format);
        const Bytes some = zeros(64);
        EXPECT_FALSE(readDeclaredSize(format, some.data(), some.size()).has_value()) << formatName(format);
    }
}

}  // namespace
}  // namespace qelv
