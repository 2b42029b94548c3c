// Transparency kept as empty: pictures with alpha converted by the reentrant interface
// (RGBA pixels, and decoded PNG through the command), the files rendered by
// rsvg-convert and Ghostscript on white and on magenta. A transparent pixel must show
// the background in both renderings, an opaque one its own colour in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qelv/converter.h"
#include "support/RasterCheck.h"
#include "support/Renderers.h"
#include "support/TextFiles.h"

namespace qelv::test {
namespace {

namespace fs = std::filesystem;

// A generated picture: colour(x, y) as 0xAARRGGBB.
struct AlphaCase {
    const char* name;
    int width;
    int height;
    std::function<std::uint32_t(int, int)> pixel;
    long long areas;  // areas expected with alpha kept
    // Pixels within this chessboard distance of a pixel of another kind may blend with it
    // once anti-aliased. 2 where a loop without nodes (a square ring alone round a hole)
    // has its corners fitted as curves, which cut into the corner pixels; the same where
    // only one area meets the transparency at a corner.
    int reach;
};

std::vector<unsigned char> rgbaOf(const AlphaCase& c) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(c.width) * c.height * 4);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint32_t v = c.pixel(x, y);
            unsigned char* p = &bytes[(static_cast<std::size_t>(y) * c.width + x) * 4];
            p[0] = static_cast<unsigned char>(v >> 16);
            p[1] = static_cast<unsigned char>(v >> 8);
            p[2] = static_cast<unsigned char>(v);
            p[3] = static_cast<unsigned char>(v >> 24);
        }
    }
    return bytes;
}

// Chessboard distance from pixel (x, y) to pixel (cx, cy): squares round (cx, cy).
int square(int x, int y, int cx, int cy) { return std::max(std::abs(x - cx), std::abs(y - cy)); }

constexpr std::uint32_t kRed = 0xffd02020u;
constexpr std::uint32_t kBlue = 0xff2040d0u;
constexpr std::uint32_t kGreen = 0xff20a040u;
constexpr std::uint32_t kClear = 0x00000000u;

const AlphaCase kCases[] = {
    // An opaque red disc on transparent ground (the ground's colour is black, as many
    // programs leave it).
    {"disc", 64, 64,
     [](int x, int y) {
         const int dx = x - 32, dy = y - 32;
         return dx * dx + dy * dy <= 20 * 20 ? kRed : kClear;
     },
     1, 1},
    // Two opaque halves split by a 1-pixel transparent column, itself half transparent
    // (alpha 100, below the threshold 128) and of the halves' colour.
    {"transparent_line", 40, 24,
     [](int x, int) { return x == 19 ? 0x64d02020u : x < 19 ? kRed : kBlue; }, 2, 1},
    // Nearly opaque pixels (alpha 200) are opaque: one area covering all.
    {"nearly_opaque", 16, 16, [](int, int) { return 0xc8208020u; }, 1, 1},
    // Nothing opaque at all.
    {"all_transparent", 20, 12, [](int x, int y) { return ((x + y) & 1) ? 0x7f3060c0u : 0x00ffffffu; }, 0, 1},
    // An opaque square ring on opaque ground; the ring's hole is transparent.
    {"ring_hole", 40, 40, [](int x, int y) { return square(x, y, 20, 20) < 6 ? kClear : square(x, y, 20, 20) < 14 ? kRed : kBlue; },
     2, 2},
    // A transparent hole with an opaque island in it.
    {"island_in_hole", 40, 40,
     [](int x, int y) { return square(x, y, 20, 20) < 4 ? kGreen : square(x, y, 20, 20) < 12 ? kClear : kRed; }, 2, 2},
    // Rings in rings, transparency only in the innermost: the blue area's hole holds the
    // red ring, whose hole holds the transparency.
    {"ring_in_ring", 44, 44,
     [](int x, int y) {
         const int d = square(x, y, 22, 22);
         return d < 5 ? kClear : d < 11 ? kRed : d < 17 ? kGreen : kBlue;
     },
     3, 2},
    // A transparent patch touching two areas inside a third.
    {"touching_two", 48, 32,
     [](int x, int y) {
         if (x >= 16 && x < 32 && y >= 10 && y < 22) return kClear;
         if (x >= 24 && x < 40 && y >= 4 && y < 28) return kGreen;
         return x < 24 ? kRed : kBlue;
     },
     3, 2},
};

bool opaque(const AlphaCase& c, int x, int y) { return (c.pixel(x, y) >> 24) >= 128; }

// True when every pixel within the given chessboard distance has the same opacity and
// colour: the pixels that anti-aliasing does not blend with anything else.
bool inner(const AlphaCase& c, int x, int y, int reach) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int u = x + dx, v = y + dy;
            if (u < 0 || v < 0 || u >= c.width || v >= c.height) continue;
            if (opaque(c, u, v) != opaque(c, x, y)) return false;
            if (opaque(c, x, y) && c.pixel(u, v) != c.pixel(x, y)) return false;
        }
    return true;
}

bool near(const std::uint8_t* p, std::uint32_t rgb, int tolerance) {
    return std::abs(p[0] - static_cast<int>(rgb >> 16 & 255)) <= tolerance &&
           std::abs(p[1] - static_cast<int>(rgb >> 8 & 255)) <= tolerance &&
           std::abs(p[2] - static_cast<int>(rgb & 255)) <= tolerance;
}

// ---- the renderers, each on white and on magenta --------------------------------

struct Render {
    const char* tool;
    int format;
    const char* extension;
    // Renders file (width x height) on white or magenta; antialiased false: without
    // anti-aliasing (resvg only).
    std::function<bool(const std::string& file, int width, int height, bool magenta, bool antialiased, Raster&)> render;
    std::function<bool()> available;
};

// A magenta page of the picture's size (an opaque magenta picture converted exact), for
// qpdf to lay under a PDF.
std::string magentaPage(int width, int height) {
    const std::string path = "magenta-" + std::to_string(width) + "x" + std::to_string(height) + ".pdf";
    if (fs::exists(path)) return path;
    const std::vector<unsigned char> magenta = [&] {
        std::vector<unsigned char> bytes;
        for (int k = 0; k < width * height; ++k) bytes.insert(bytes.end(), {255, 0, 255});
        return bytes;
    }();
    qelv_settings* settings = qelv_settings_new();
    qelv_settings_set_output(settings, QELV_OUTPUT_EXACT);
    qelv_converter* converter = qelv_converter_new(settings);
    qelv_result* result = nullptr;
    if (qelv_convert_pixels(converter, magenta.data(), width, height, static_cast<std::size_t>(width) * 3, QELV_PIXELS_RGB,
                            &result) == QELV_OK)
        qelv_result_write_file(result, QELV_FORMAT_PDF, path.c_str());
    qelv_result_free(result);
    qelv_converter_free(converter);
    qelv_settings_free(settings);
    return path;
}

bool renderPdftoppm(const std::string& file, int width, int height, bool magenta, bool, Raster& picture) {
    return renderPdf(file, magenta ? magentaPage(width, height) : std::string(), false, picture);
}

bool renderGsPdf(const std::string& file, int width, int height, bool magenta, bool, Raster& picture) {
    return renderPdf(file, magenta ? magentaPage(width, height) : std::string(), true, picture);
}

const Render kRenders[] = {
    {"resvg", QELV_FORMAT_SVG, "svg", &renderResvg, &haveResvg},
    {"rsvg-convert", QELV_FORMAT_SVG, "svg", [](const std::string& f, int, int, bool m, bool, Raster& r) { return renderRsvg(f, m, r); }, [] { return haveTool("rsvg-convert"); }},
    {"gs", QELV_FORMAT_EPS, "eps", [](const std::string& f, int, int, bool m, bool, Raster& r) { return renderGhostscript(f, m, r); }, [] { return haveTool("gs"); }},
    {"gs", QELV_FORMAT_PS, "ps", [](const std::string& f, int, int, bool m, bool, Raster& r) { return renderGhostscript(f, m, r); }, [] { return haveTool("gs"); }},
    {"pdftoppm", QELV_FORMAT_PDF, "pdf", &renderPdftoppm, [] { return haveTool("pdftoppm") && haveTool("qpdf"); }},
    {"gs", QELV_FORMAT_PDF, "pdf", &renderGsPdf, [] { return haveTool("gs") && haveTool("qpdf"); }},
};
const Render& kRsvg = kRenders[1];

struct Converted {
    int status = -1;
    qelv_result* result = nullptr;
    ~Converted() { qelv_result_free(result); }
};

void convert(const AlphaCase& c, int alpha, int output, Converted& out) {
    qelv_settings* settings = qelv_settings_new();
    ASSERT_EQ(qelv_settings_set_alpha(settings, alpha), QELV_OK);
    ASSERT_EQ(qelv_settings_set_output(settings, output), QELV_OK);
    qelv_converter* converter = qelv_converter_new(settings);
    const std::vector<unsigned char> bytes = rgbaOf(c);
    out.status = qelv_convert_pixels(converter, bytes.data(), c.width, c.height, static_cast<std::size_t>(c.width) * 4,
                                     QELV_PIXELS_RGBA, &out.result);
    qelv_converter_free(converter);
    qelv_settings_free(settings);
}

class AlphaKept : public ::testing::TestWithParam<AlphaCase> {};

// Exact and sealed files, every writer and renderer, with anti-aliasing: transparent
// inner pixels show the background, opaque inner pixels their colour, on white and on
// magenta (inner: nothing else within 1 pixel), and the sealed file tints no more
// transparent pixels (by more than 32 on either background) than the exact one: its
// underlay leaves out the edges that face transparency. Without anti-aliasing (resvg)
// the transparent pixels show exactly what areas of the background's colour in their
// place would show: the areas, each written with its holes, tile the opaque pixels and
// leave the transparent ones, whatever order they are painted in.
TEST_P(AlphaKept, TransparentPixelsShowTheBackgroundOpaqueOnesTheirColour) {
    const AlphaCase& c = GetParam();
    for (const char* tool : {"rsvg-convert", "gs"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (see tools/install-deps.sh)";
    std::map<std::string, int> tintedExact;
    for (const int output : {QELV_OUTPUT_EXACT, QELV_OUTPUT_SEALED}) {
        const bool sealed = output == QELV_OUTPUT_SEALED;
        Converted converted;
        convert(c, QELV_ALPHA_KEEP, output, converted);
        ASSERT_EQ(converted.status, QELV_OK) << c.name;
        EXPECT_EQ(qelv_result_areas(converted.result), c.areas) << c.name;
        for (const Render& r : kRenders) {
            if (!r.available()) {
                std::printf("%s: %s not installed, not rendered\n", c.name, r.tool);
                continue;
            }
            const std::string file = std::string("alpha_") + c.name + "_" + std::to_string(output) + "." + r.extension;
            ASSERT_EQ(qelv_result_write_file(converted.result, r.format, file.c_str()), QELV_OK) << file;
            Raster onWhite, onMagenta;
            ASSERT_TRUE(r.render(file, c.width, c.height, false, true, onWhite) &&
                        r.render(file, c.width, c.height, true, true, onMagenta))
                << file << " " << r.tool;
            ASSERT_EQ(onWhite.width, c.width) << file;
            ASSERT_EQ(onWhite.height, c.height) << file;
            int wrong = 0;
            int tinted = 0;  // transparent pixels not showing the background
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    if (!opaque(c, x, y) && (!near(onWhite.at(x, y), 0xffffff, 32) || !near(onMagenta.at(x, y), 0xff00ff, 32)))
                        ++tinted;
                    if (!inner(c, x, y, c.reach)) continue;
                    const bool ok = opaque(c, x, y)
                                        ? near(onWhite.at(x, y), c.pixel(x, y) & 0xffffff, 8) &&
                                              near(onMagenta.at(x, y), c.pixel(x, y) & 0xffffff, 8)
                                        : near(onWhite.at(x, y), 0xffffff, 8) && near(onMagenta.at(x, y), 0xff00ff, 8);
                    if (!ok && wrong++ < 3)
                        ADD_FAILURE() << file << " " << r.tool << ": pixel " << x << "," << y
                                      << (opaque(c, x, y) ? " (opaque)" : " (transparent)") << " renders "
                                      << int{onMagenta.at(x, y)[0]} << "," << int{onMagenta.at(x, y)[1]} << ","
                                      << int{onMagenta.at(x, y)[2]} << " on magenta";
                }
            EXPECT_EQ(wrong, 0) << file << " " << r.tool;
            std::printf("%s %s: %d transparent pixels tinted by more than 32\n", file.c_str(), r.tool, tinted);
            const std::string key = std::string(r.tool) + "." + r.extension;
            if (!sealed) {
                tintedExact[key] = tinted;
            } else {
                EXPECT_LE(tinted, tintedExact[key]) << file << " " << r.tool << ": the underlay tints transparent pixels";
            }

            if (std::string(r.tool) == "resvg" && c.areas > 0) {
                // Without anti-aliasing each pixel shows what covers its centre. The same
                // picture with its transparent pixels made opaque in the background's
                // colour (alpha ignored) has the same areas, contours and curves, plus
                // the areas of those pixels: both must render alike pixel for pixel.
                for (const std::uint32_t background : {0xffffffu, 0xff00ffu}) {
                    Raster crisp, expected;
                    ASSERT_TRUE(r.render(file, c.width, c.height, background != 0xffffffu, false, crisp));
                    const AlphaCase filled{c.name, c.width, c.height,
                                           [&](int x, int y) { return opaque(c, x, y) ? c.pixel(x, y) | 0xff000000u : 0xff000000u | background; },
                                           0, 1};
                    Converted reference;
                    convert(filled, QELV_ALPHA_IGNORE, output, reference);
                    ASSERT_EQ(reference.status, QELV_OK);
                    const std::string referenceFile = file + ".filled.svg";
                    ASSERT_EQ(qelv_result_write_file(reference.result, QELV_FORMAT_SVG, referenceFile.c_str()), QELV_OK);
                    ASSERT_TRUE(r.render(referenceFile, c.width, c.height, background != 0xffffffu, false, expected));
                    int off = 0;
                    for (int y = 0; y < c.height; ++y)
                        for (int x = 0; x < c.width; ++x)
                            if (!near(crisp.at(x, y), std::uint32_t{expected.at(x, y)[0]} << 16 |
                                                          std::uint32_t{expected.at(x, y)[1]} << 8 | expected.at(x, y)[2],
                                      2) &&
                                off++ < 3)
                                ADD_FAILURE() << file << " without anti-aliasing on " << std::hex << background << std::dec
                                              << ": pixel " << x << "," << y << " renders " << int{crisp.at(x, y)[0]} << ","
                                              << int{crisp.at(x, y)[1]} << "," << int{crisp.at(x, y)[2]} << ", filled "
                                              << int{expected.at(x, y)[0]} << "," << int{expected.at(x, y)[1]} << ","
                                              << int{expected.at(x, y)[2]};
                    EXPECT_EQ(off, 0) << file << " without anti-aliasing";
                }
            }
        }
        // Every file is well formed, an all-transparent picture's too (empty pages).
        const std::string pdf = std::string("alpha_") + c.name + "_" + std::to_string(output) + ".pdf";
        EXPECT_EQ(qelv_result_write_file(converted.result, QELV_FORMAT_PDF, pdf.c_str()), QELV_OK);
        if (haveTool("qpdf")) {
            EXPECT_TRUE(run("qpdf --check " + pdf)) << pdf;
        }
        const std::string ps = std::string("alpha_") + c.name + "_" + std::to_string(output) + ".ps";
        EXPECT_EQ(qelv_result_write_file(converted.result, QELV_FORMAT_PS, ps.c_str()), QELV_OK);
        EXPECT_TRUE(run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + ps)) << ps;
    }
}

// Alpha ignored: the very bytes of the same pixels given without alpha.
TEST_P(AlphaKept, IgnoredAlphaWritesTheBytesOfTheRgbPixels) {
    const AlphaCase& c = GetParam();
    Converted ignored;
    convert(c, QELV_ALPHA_IGNORE, QELV_OUTPUT_SEALED, ignored);
    ASSERT_EQ(ignored.status, QELV_OK);
    const std::vector<unsigned char> rgba = rgbaOf(c);
    std::vector<unsigned char> rgb;
    for (std::size_t k = 0; k < rgba.size(); k += 4) rgb.insert(rgb.end(), &rgba[k], &rgba[k] + 3);
    qelv_settings* settings = qelv_settings_new();
    ASSERT_EQ(qelv_settings_set_output(settings, QELV_OUTPUT_SEALED), QELV_OK);
    qelv_converter* converter = qelv_converter_new(settings);
    Converted plain;
    plain.status = qelv_convert_pixels(converter, rgb.data(), c.width, c.height, static_cast<std::size_t>(c.width) * 3,
                                       QELV_PIXELS_RGB, &plain.result);
    qelv_converter_free(converter);
    qelv_settings_free(settings);
    ASSERT_EQ(plain.status, QELV_OK);
    EXPECT_GE(qelv_result_areas(ignored.result), 1);
    for (const int format : {QELV_FORMAT_SVG, QELV_FORMAT_EPS, QELV_FORMAT_PS, QELV_FORMAT_PDF}) {
        char* a = nullptr;
        char* b = nullptr;
        std::size_t na = 0, nb = 0;
        ASSERT_EQ(qelv_result_write_memory(ignored.result, format, "t", &a, &na), QELV_OK);
        ASSERT_EQ(qelv_result_write_memory(plain.result, format, "t", &b, &nb), QELV_OK);
        EXPECT_EQ(std::string(a, na), std::string(b, nb)) << c.name << " format " << format;
        qelv_buffer_free(a);
        qelv_buffer_free(b);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, AlphaKept, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) { return std::string(info.param.name); });

TEST(AlphaSettings, AreRangeChecked) {
    qelv_settings* settings = qelv_settings_new();
    EXPECT_EQ(qelv_settings_alpha(settings), QELV_ALPHA_IGNORE);
    EXPECT_EQ(qelv_settings_alpha_threshold(settings), 128);
    EXPECT_EQ(qelv_settings_set_alpha(settings, 2), QELV_E_RANGE);
    EXPECT_STREQ(qelv_settings_message(settings), "alpha: 2 is out of range (0..1)");
    EXPECT_EQ(qelv_settings_set_alpha_threshold(settings, 0), QELV_E_RANGE);
    EXPECT_EQ(qelv_settings_set_alpha_threshold(settings, 256), QELV_E_RANGE);
    EXPECT_STREQ(qelv_settings_message(settings), "alpha threshold: 256 is out of range (1..255)");
    EXPECT_EQ(qelv_settings_set_alpha_threshold(settings, 255), QELV_OK);
    EXPECT_EQ(qelv_settings_alpha_threshold(settings), 255);
    qelv_settings_free(settings);
}

// The threshold decides: a green column of alpha 100 between two opaque halves is
// transparent below a threshold of 101 and more, its own area from 100 down.
TEST(AlphaSettings, TheThresholdDecidesWhatIsTransparent) {
    const AlphaCase column{"green_column", 40, 24,
                           [](int x, int) { return x == 19 ? 0x6420c020u : x < 19 ? 0xffd02020u : 0xff2040d0u; }, 0, 1};
    const std::vector<unsigned char> bytes = rgbaOf(column);
    for (const auto& [threshold, areas] : {std::pair{128, 2LL}, std::pair{101, 2LL}, std::pair{100, 3LL}, std::pair{1, 3LL}}) {
        qelv_settings* settings = qelv_settings_new();
        ASSERT_EQ(qelv_settings_set_alpha(settings, QELV_ALPHA_KEEP), QELV_OK);
        ASSERT_EQ(qelv_settings_set_alpha_threshold(settings, threshold), QELV_OK);
        qelv_converter* converter = qelv_converter_new(settings);
        Converted out;
        out.status = qelv_convert_pixels(converter, bytes.data(), column.width, column.height,
                                         static_cast<std::size_t>(column.width) * 4, QELV_PIXELS_RGBA, &out.result);
        qelv_converter_free(converter);
        qelv_settings_free(settings);
        ASSERT_EQ(out.status, QELV_OK);
        EXPECT_EQ(qelv_result_areas(out.result), areas) << "threshold " << threshold;
    }
}

// Pictures with alpha in the formats whose decoders read it: the island in a transparent
// hole written by ImageMagick as PNG, GIF (a transparent palette entry), TIFF and
// lossless WebP, converted by the command. Each gives the very file the library makes
// of the RGBA pixels with alpha kept (the command's defaults: alpha kept, sealed), which
// differs from the file with alpha ignored.
TEST(AlphaFormats, PngGifTiffAndWebpKeepTheirAlpha) {
    if (!haveTool("convert")) GTEST_SKIP() << "convert is not installed (see tools/install-deps.sh)";
    const AlphaCase& c = kCases[5];
    ASSERT_STREQ(c.name, "island_in_hole");
    const std::vector<unsigned char> rgba = rgbaOf(c);
    writeText("formats.rgba", std::string(rgba.begin(), rgba.end()));
    std::string expected, ignored;
    for (const int alpha : {QELV_ALPHA_KEEP, QELV_ALPHA_IGNORE}) {
        Converted converted;
        convert(c, alpha, QELV_OUTPUT_SEALED, converted);
        ASSERT_EQ(converted.status, QELV_OK);
        char* bytes = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(qelv_result_write_memory(converted.result, QELV_FORMAT_SVG, "t", &bytes, &size), QELV_OK);
        (alpha == QELV_ALPHA_KEEP ? expected : ignored).assign(bytes, size);
        qelv_buffer_free(bytes);
    }
    ASSERT_NE(expected, ignored);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    for (const char* format : {"png", "gif", "tif", "webp"}) {
        const std::string picture = std::string("formats.") + format;
        const std::string options = std::string(format) == "webp" ? "-define webp:lossless=true " : "";
        ASSERT_TRUE(run("convert -size " + size + " -depth 8 rgba:formats.rgba " + options + picture)) << format;
        const std::string svg = std::string("formats_") + format + ".svg";
        ASSERT_TRUE(run(std::string(QELV_CLI_PATH) + " -q " + picture + " -o " + svg)) << format;
        EXPECT_EQ(readText(svg), expected) << format;
    }
}

// A real logo with alpha: the ImageMagick logo of the shared pictures with its white
// ground made transparent by ImageMagick, converted by the command (PNG decoded with
// alpha). Kept (the default): every transparent pixel away from the opaque ones shows
// the background, the ground connected to the border and the patches enclosed by the
// letters alike, and every opaque pixel away from them is painted (sealed seams);
// --alpha ignore paints the ground.
TEST(AlphaLogo, TheCommandKeepsTheTransparentGroundEmpty) {
    for (const char* tool : {"convert", "rsvg-convert"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (see tools/install-deps.sh)";
    const std::string source = std::string(QELV_SOURCE_DIR) + "/../shared/images/clip_imagemagick_logo.png";
    if (!fs::exists(source)) GTEST_SKIP() << source << " is missing";
    ASSERT_TRUE(run("convert " + source + " -fuzz 4% -transparent white logo_alpha.png"));
    ASSERT_TRUE(run("convert logo_alpha.png -alpha extract logo_mask.png"));
    Raster mask;
    ASSERT_TRUE(loadRaster("logo_mask.png", mask));
    const int w = mask.width, h = mask.height;
    auto transparent = [&](int x, int y) { return mask.at(x, y)[0] < 128; };
    // Ground: transparent pixels 4-connected to the border; the others are enclosed.
    std::vector<std::uint8_t> ground(static_cast<std::size_t>(w) * h, 0);
    std::vector<int> stack;
    auto push = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || ground[static_cast<std::size_t>(y) * w + x] || !transparent(x, y)) return;
        ground[static_cast<std::size_t>(y) * w + x] = 1;
        stack.push_back(y * w + x);
    };
    for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
    for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        push(p % w - 1, p / w), push(p % w + 1, p / w), push(p % w, p / w - 1), push(p % w, p / w + 1);
    }
    // Pixels with nothing of the other kind within 2 pixels.
    auto away = [&](int x, int y, bool fromOpaque) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int u = x + dx, v = y + dy;
                if (u < 0 || v < 0 || u >= w || v >= h) continue;
                if (fromOpaque ? !transparent(u, v) : transparent(u, v)) return false;
            }
        return true;
    };
    const std::string cli = QELV_CLI_PATH;
    struct Run {
        const char* name;
        const char* options;
        bool keep;
    };
    for (const Run& r : {Run{"sealed", "", true}, Run{"exact", "--seams exact", true}, Run{"ignore", "--alpha ignore", false}}) {
        const std::string svg = std::string("logo_") + r.name + ".svg";
        ASSERT_TRUE(run(cli + " -q logo_alpha.png " + r.options + " -o " + svg)) << r.name;
        Raster onWhite, onMagenta;
        ASSERT_TRUE(kRsvg.render(svg, w, h, false, true, onWhite) && kRsvg.render(svg, w, h, true, true, onMagenta));
        ASSERT_EQ(onWhite.width, w);
        std::size_t groundPixels = 0, groundShown = 0, enclosedPixels = 0, enclosedShown = 0, opaquePixels = 0,
                    opaquePainted = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Shown: within 32 of the background in every channel on both (the measure of
                // background show-through of the seams).
                const bool shown = near(onWhite.at(x, y), 0xffffff, 32) && near(onMagenta.at(x, y), 0xff00ff, 32);
                // Painted: the same on both backgrounds (no channel more than 32 apart).
                const std::uint8_t* m = onMagenta.at(x, y);
                const bool painted = near(onWhite.at(x, y), std::uint32_t{m[0]} << 16 | std::uint32_t{m[1]} << 8 | m[2], 32);
                if (transparent(x, y) && away(x, y, true)) {
                    const bool isGround = ground[static_cast<std::size_t>(y) * w + x] != 0;
                    ++(isGround ? groundPixels : enclosedPixels);
                    (isGround ? groundShown : enclosedShown) += shown;
                    if (!shown && r.keep)
                        std::printf("logo %s: %s pixel %d,%d renders %d,%d,%d on magenta\n", r.name,
                                    isGround ? "ground" : "enclosed", x, y, m[0], m[1], m[2]);
                } else if (!transparent(x, y) && away(x, y, false)) {
                    ++opaquePixels;
                    opaquePainted += painted;
                    if (!painted && std::string(r.name) != "exact")
                        std::printf("logo %s: opaque pixel %d,%d renders %d,%d,%d on magenta\n", r.name, x, y, m[0], m[1], m[2]);
                }
            }
        std::printf("logo %s: %zu of %zu ground pixels and %zu of %zu enclosed transparent pixels show the background, "
                    "%zu of %zu opaque pixels painted\n",
                    r.name, groundShown, groundPixels, enclosedShown, enclosedPixels, opaquePainted, opaquePixels);
        ASSERT_GT(enclosedPixels, 0u) << "the logo's letters should enclose transparent patches";
        ASSERT_GT(groundPixels, static_cast<std::size_t>(w) * h / 4) << "the logo's ground should be large";
        // Exact seams let the background through along every boundary between two areas
        // (the reason sealed seams exist), so only sealed and ignored files are held to it.
        if (std::string(r.name) != "exact") {
            EXPECT_EQ(opaquePainted, opaquePixels) << r.name;
        }
        EXPECT_EQ(groundShown, r.keep ? groundPixels : 0u) << r.name;
        EXPECT_EQ(enclosedShown, r.keep ? enclosedPixels : 0u) << r.name;
    }
}

// The logo with alpha, sealed against exact, in every format and renderer, as the sealed
// seams are measured on opaque pictures (SeamTest.cpp) with the transparent pixels set
// apart: on the opaque pixels with no transparent neighbour at most 0.1 % of the
// picture's pixels change by more than 32 between a white and a magenta background;
// PSNR against the source on the opaque pixels (white background) not below the exact
// file's; the transparent pixels painted no more than the exact file's anti-aliased
// edges paint them (their alpha, read from the two backgrounds, summed: at most 2 %
// more; tinted by more than 32: at most 0.5 % more); the file at most 1.35 times the
// exact one. Prints the table.
TEST(AlphaLogo, SealedFilesSealTheSeamsKeepTheGroundCleanAndCostLittle) {
    for (const char* tool : {"convert", "rsvg-convert", "gs"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (see tools/install-deps.sh)";
    const std::string source = std::string(QELV_SOURCE_DIR) + "/../shared/images/clip_imagemagick_logo.png";
    if (!fs::exists(source)) GTEST_SKIP() << source << " is missing";
    ASSERT_TRUE(run("convert " + source + " -fuzz 4% -transparent white seal_logo.png"));
    ASSERT_TRUE(run("convert seal_logo.png -alpha extract seal_logo_mask.png"));
    ASSERT_TRUE(run("convert seal_logo.png -alpha off seal_logo_colour.png"));
    Raster mask, colour;
    ASSERT_TRUE(loadRaster("seal_logo_mask.png", mask) && loadRaster("seal_logo_colour.png", colour));
    const int w = mask.width, h = mask.height;
    auto opaqueAt = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && mask.at(x, y)[0] >= 128; };
    const std::string cli = QELV_CLI_PATH;
    for (const Render& r : kRenders) {
        if (!r.available()) {
            std::printf("logo: %s not installed, not rendered\n", r.tool);
            continue;
        }
        struct Figures {
            std::uintmax_t bytes = 0;
            double seams = 0, psnr = 0, ink = 0;
            int tinted = 0;
        } figures[2];
        for (const int sealed : {0, 1}) {
            const std::string file = std::string("seal_logo_") + (sealed ? "sealed." : "exact.") + r.extension;
            ASSERT_TRUE(run(cli + " -q seal_logo.png " + (sealed ? "" : "--seams exact ") + "-o " + file)) << file;
            Raster onWhite, onMagenta;
            ASSERT_TRUE(r.render(file, w, h, false, true, onWhite) && r.render(file, w, h, true, true, onMagenta))
                << file << " " << r.tool;
            ASSERT_EQ(onWhite.width, w) << file;
            Figures& f = figures[sealed];
            f.bytes = fs::file_size(file);
            int seams = 0;
            double squares = 0;
            long long opaquePixels = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t* white = onWhite.at(x, y);
                    const std::uint8_t* magenta = onMagenta.at(x, y);
                    if (!opaqueAt(x, y)) {
                        if (!near(white, 0xffffff, 32) || !near(magenta, 0xff00ff, 32)) ++f.tinted;
                        // Green is 255 on white and 0 on magenta: what shows of the ground.
                        f.ink += 1.0 - std::clamp(white[1] - magenta[1], 0, 255) / 255.0;
                        continue;
                    }
                    ++opaquePixels;
                    for (int k = 0; k < 3; ++k) {
                        const double d = white[k] - colour.at(x, y)[k];
                        squares += d * d;
                    }
                    bool inner = true;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (!opaqueAt(x + dx, y + dy) && x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h) inner = false;
                    if (inner && !near(white, std::uint32_t{magenta[0]} << 16 | std::uint32_t{magenta[1]} << 8 | magenta[2], 32))
                        ++seams;
                }
            f.seams = static_cast<double>(seams) / (static_cast<double>(w) * h);
            f.psnr = 10.0 * std::log10(255.0 * 255.0 / (squares / (3.0 * static_cast<double>(opaquePixels))));
        }
        const Figures& exact = figures[0];
        const Figures& sealed = figures[1];
        const double growth = static_cast<double>(sealed.bytes) / static_cast<double>(exact.bytes);
        std::printf("logo with alpha, %s %s: size %.3fx (%ju / %ju bytes), seams %.5f -> %.5f, PSNR %.3f -> %.3f dB, "
                    "transparent pixels tinted %d -> %d, their alpha summed %.1f -> %.1f\n",
                    r.extension, r.tool, growth, sealed.bytes, exact.bytes, exact.seams, sealed.seams, exact.psnr, sealed.psnr,
                    exact.tinted, sealed.tinted, exact.ink, sealed.ink);
        const std::string row = std::string(r.extension) + " " + r.tool;
        EXPECT_LE(growth, 1.35) << row;
        EXPECT_LE(sealed.seams, 0.001) << row;
        EXPECT_GE(sealed.psnr, exact.psnr) << row;
        EXPECT_LE(sealed.ink, exact.ink * 1.02) << row;
        EXPECT_LE(sealed.tinted, exact.tinted + exact.tinted / 200) << row;
    }
}

}  // namespace
}  // namespace qelv::test
