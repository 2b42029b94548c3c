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

#include "support/RasterCheck.h"
#include "qelv.h"

namespace {

namespace fs = std::filesystem;

using qelv::test::loadRaster;
using Rgb = qelv::test::Raster;

double meanError(const Rgb& a, const Rgb& b, bool flipped = false) {
    double sum = 0.0;
    for (int y = 0; y < a.height; ++y) {
        const int by = flipped ? a.height - 1 - y : y;
        for (int x = 0; x < a.width * 3; ++x) {
            sum += std::abs(int{a.rgb[(static_cast<std::size_t>(y) * a.width) * 3 + x]} -
                            int{b.rgb[(static_cast<std::size_t>(by) * a.width) * 3 + x]});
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
    ASSERT_TRUE(loadRaster(c.path, source)) << c.path;
    ASSERT_GT(QELV_Open(c.path.c_str()), 0) << c.path;
    const int surfaces = QELV_Vectorize();
    ASSERT_GT(surfaces, 0) << c.name;
    for (const Rendering& r : renderings()) {
        ASSERT_EQ(r.exportTo(r.file), 0) << c.name << " " << r.format;
        ASSERT_EQ(std::system(r.command.c_str()), 0) << c.name << " " << r.command;
        Rgb rendered;
        ASSERT_TRUE(loadRaster(std::string(r.file) + ".png", rendered)) << c.name << " " << r.format;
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
