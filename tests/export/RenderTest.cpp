// End to end: a real picture converted, exported, rendered by standard tools
// (rsvg-convert for SVG, Ghostscript for EPS and PostScript) and compared with the
// source picture.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qelv.h"

namespace {

namespace fs = std::filesystem;

// A picture as 8-bit red, green, blue per pixel, row 0 at the top.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

bool loadRgb(const std::string& path, Rgb& picture) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    FIBITMAP* loaded = FreeImage_Load(format, path.c_str(), 0);
    if (loaded == nullptr) return false;
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    if (rgb == nullptr) return false;
    picture.width = static_cast<int>(FreeImage_GetWidth(rgb));
    picture.height = static_cast<int>(FreeImage_GetHeight(rgb));
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        // FreeImage keeps the bottom row first.
        const BYTE* row = FreeImage_GetScanLine(rgb, picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            std::uint8_t* out = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3];
            out[0] = row[x * 3 + FI_RGBA_RED];
            out[1] = row[x * 3 + FI_RGBA_GREEN];
            out[2] = row[x * 3 + FI_RGBA_BLUE];
        }
    }
    FreeImage_Unload(rgb);
    return true;
}

// Mean absolute difference per channel, 0..255; flipped compares b upside down.
double meanError(const Rgb& a, const Rgb& b, bool flipped = false) {
    double sum = 0.0;
    for (int y = 0; y < a.height; ++y) {
        const int by = flipped ? a.height - 1 - y : y;
        for (int x = 0; x < a.width * 3; ++x) {
            sum += std::abs(int{a.pixels[(static_cast<std::size_t>(y) * a.width) * 3 + x]} -
                            int{b.pixels[(static_cast<std::size_t>(by) * a.width) * 3 + x]});
        }
    }
    return sum / (static_cast<double>(a.width) * a.height * 3);
}

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Rendering {
    const char* format;
    const char* file;
    int(QELV_CALL* exportTo)(const char*);
    const char* tool;
    std::string command;  // renders file into "<file>.png"
};

std::vector<Rendering> renderings() {
    // One unit per pixel at 72 dpi. UseFastColor turns CMYK back into RGB plainly
    // (red = 1 - cyan - black, ...), which inverts the EPS writer's rule; Ghostscript's
    // default ICC conversion shifts the colours of any CMYK file well away from RGB.
    const std::string gs =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=png16m -r72 -dEPSCrop -sOutputFile=";
    return {
        // White behind the paths, so any uncovered pixel shows instead of reading as black.
        {"SVG", "out.svg", &QELV_ExportSVG, "rsvg-convert", "rsvg-convert -b white -o out.svg.png out.svg"},
        {"EPS", "out.eps", &QELV_ExportEPS, "gs", gs + "out.eps.png out.eps"},
        {"PS", "out.ps", &QELV_ExportPS, "gs", gs + "out.ps.png out.ps"},
    };
}

struct PictureCase {
    const char* name;
    std::string path;
    double bound;  // loose: a broken path or a flipped picture is far above it
};
void PrintTo(const PictureCase& picture, std::ostream* out) { *out << picture.name; }

class RenderedExport : public ::testing::TestWithParam<PictureCase> {};

TEST_P(RenderedExport, LooksLikeTheSourcePicture) {
    const PictureCase& c = GetParam();
    for (const char* tool : {"rsvg-convert", "gs"}) {
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages librsvg2-bin, ghostscript)";
    }
    Rgb source;
    ASSERT_TRUE(loadRgb(c.path, source)) << c.path;
    ASSERT_GT(QELV_Open(c.path.c_str()), 0) << c.path;
    const int surfaces = QELV_Vectorize();
    ASSERT_GT(surfaces, 0) << c.name;
    for (const Rendering& r : renderings()) {
        ASSERT_EQ(r.exportTo(r.file), 0) << c.name << " " << r.format;
        ASSERT_EQ(std::system(r.command.c_str()), 0) << c.name << " " << r.command;
        Rgb rendered;
        ASSERT_TRUE(loadRgb(std::string(r.file) + ".png", rendered)) << c.name << " " << r.format;
        ASSERT_EQ(rendered.width, source.width) << c.name << " " << r.format;
        ASSERT_EQ(rendered.height, source.height) << c.name << " " << r.format;
        const double error = meanError(source, rendered);
        const double flippedError = meanError(source, rendered, /*flipped=*/true);
        std::printf("%s %s: %d surfaces, mean colour error %.2f (upside down %.2f)\n", c.name, r.format, surfaces,
                    error, flippedError);
        EXPECT_LT(error, c.bound) << c.name << " " << r.format;
        // The measure tells a right-way-up picture from an upside-down one.
        EXPECT_LT(error * 2.0, flippedError) << c.name << " " << r.format;
    }
    QELV_Free();
}

INSTANTIATE_TEST_SUITE_P(Pictures, RenderedExport,
                         ::testing::Values(PictureCase{"rose", std::string(QELV_TEST_DATA_DIR) + "/rose.png", 20.0},
                                           PictureCase{"logo", std::string(QELV_SOURCE_DIR) + "/examples/logo.png", 8.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
