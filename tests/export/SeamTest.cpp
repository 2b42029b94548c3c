// What viewers show of the current interface's files: every picture converted once,
// written exact and sealed in SVG, EPS, PostScript and PDF, rendered with
// anti-aliasing by resvg, rsvg-convert, Ghostscript and pdftoppm on white and on
// magenta. Prints one table row per picture and renderer (the README's table):
// PSNR against the source, the fraction of pixels the background changes by more than
// 32, and the sealed file's size over the exact one's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ExportFixtures.h"
#include "RasterCheck.h"
#include "WriterFormats.h"
#include "qelv.h"
#include "qelv/export/PDFWriter.h"
#include "qelv/interface/ConversionState.h"

namespace qelv::exporttest {
namespace {

namespace fs = std::filesystem;

// The resvg renderer of the peers folder (node and its npm install); see
// tools/install-deps.sh.
std::string peersDir() {
    const char* configured = std::getenv("QELV_PEERS");
    return configured != nullptr ? configured : QELV_PEERS_DIR;
}

bool haveResvg() { return fs::exists(peersDir() + "/node_modules/@resvg/resvg-js") && haveTool("node"); }

const char* kGs = "gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=png16m -r72 -dEPSCrop "
                  "-dGraphicsAlphaBits=4 -dTextAlphaBits=4 ";

// Renders file (width x height pixels) on white or magenta into picture.
using RenderFn = std::function<bool(const std::string& file, int width, int height, bool magenta, Raster& picture)>;

struct Renderer {
    const char* name;
    const char* format;  // the writer: SVG, EPS, PS, PDF
    RenderFn render;
};

bool renderResvg(const std::string& file, int width, int height, bool magenta, Raster& picture) {
    const std::string prefix = file + ".resvg";
    if (!run("node " + peersDir() + "/render.mjs " + file + " " + std::to_string(width) + " " +
             std::to_string(height) + " " + prefix)) {
        return false;
    }
    return loadRgba(prefix + (magenta ? ".magenta.rgba" : ".white.rgba"), width, height, picture);
}

bool renderRsvg(const std::string& file, int, int, bool magenta, Raster& picture) {
    const std::string png = file + ".rsvg.png";
    return run(std::string("rsvg-convert -b '") + (magenta ? "#ff00ff" : "#ffffff") + "' -o " + png + " " + file) &&
           loadRaster(png, picture);
}

bool renderGs(const std::string& file, int, int, bool magenta, Raster& picture) {
    const std::string png = file + ".gs.png";
    // The page painted magenta before the file's own painting starts.
    const std::string background =
        magenta ? "-c '<</BeginPage {1 0 1 setrgbcolor clippath fill 0 setgray}>> setpagedevice' -f " : "";
    return run(kGs + std::string("-sOutputFile=") + png + " " + background + file) && loadRaster(png, picture);
}

// A magenta page of the given size, for qpdf to lay under a PDF.
std::string magentaPage(int width, int height) {
    const std::string path = "magenta-" + std::to_string(width) + "x" + std::to_string(height) + ".pdf";
    if (fs::exists(path)) return path;
    PictureLayout layout;
    layout.width = width;
    layout.height = height;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    layout.contours.push_back(fitted({line({0, 0}, {w, 0}), line({w, 0}, {w, h}), line({w, h}, {0, h}),
                                    line({0, h}, {0, 0})}));
    layout.surfaces.push_back({packed(255, 0, 255), {{1, 1}}});
    TestPicture picture(layout);
    PDFWriter::writeFile(*picture.image, path.c_str(), WriterOptions::current(Seams::Exact));
    return path;
}

bool renderPdftoppm(const std::string& file, int width, int height, bool magenta, Raster& picture) {
    std::string input = file;
    if (magenta) {
        input = file + ".on-magenta.pdf";
        if (!run("qpdf " + file + " --underlay " + magentaPage(width, height) + " -- " + input)) return false;
    }
    const std::string prefix = file + ".poppler";
    return run("pdftoppm -r 72 -singlefile -png " + input + " " + prefix) && loadRaster(prefix + ".png", picture);
}

const std::vector<Renderer>& renderers() {
    static const std::vector<Renderer> list = {
        {"resvg", "SVG", &renderResvg},   {"rsvg-convert", "SVG", &renderRsvg}, {"gs", "EPS", &renderGs},
        {"gs", "PS", &renderGs},          {"pdftoppm", "PDF", &renderPdftoppm},
    };
    return list;
}

using WriteFn = std::int32_t (*)(const VectorImage&, const char*, const WriterOptions&);
WriteFn writerOf(const std::string& format) {
    if (format == "PDF") return &PDFWriter::writeFile;
    for (const WriterFormat& f : writerFormats()) {
        if (format == f.name) return f.writeFile;
    }
    return nullptr;
}

// ---- the pictures ----------------------------------------------------------------

struct SeamPicture {
    std::string name;
    std::function<std::string()> make;  // returns the path of the source picture
};
void PrintTo(const SeamPicture& picture, std::ostream* out) { *out << picture.name; }

std::string shared(const char* file) { return std::string(QELV_SOURCE_DIR) + "/../shared/images/" + file; }

// Generated pictures are drawn into the test's working directory.
std::string generated(const char* name, int width, int height, const std::function<std::uint32_t(int, int)>& colour) {
    const std::string path = std::string(name) + ".png";
    saveRaster(drawRaster(width, height, colour), path);
    return path;
}

std::vector<SeamPicture> seamPictures() {
    std::vector<SeamPicture> list;
    for (const char* file : {"tiny_rose.png", "photo_astronaut.png", "clip_imagemagick_logo.png", "line_text.png",
                             "ui_shell_appts.png", "photo_ladybird.png", "illus_desert_large.png"}) {
        std::string name = file;
        name.resize(name.size() - 4);
        list.push_back({name, [file] { return shared(file); }});
    }
    list.push_back({"checkerboard", [] {
                        // 8-px cells of red and dark blue.
                        return generated("checkerboard", 96, 64, [](int x, int y) {
                            return ((x / 8 + y / 8) % 2) != 0 ? 0xd02020u : 0x102080u;
                        });
                    }});
    list.push_back({"thin_stripes", [] {
                        // 1-px and 2-px stripes, vertical and diagonal, on a light ground.
                        return generated("thin_stripes", 90, 60, [](int x, int y) {
                            if (x < 45) return (x % 3 == 0) ? 0x000000u : 0xf0e0c0u;
                            return ((x + y) % 6 < 2) ? 0x0040a0u : 0xf0e0c0u;
                        });
                    }});
    list.push_back({"specks", [] {
                        // Single dark pixels scattered over a light ground, some in pairs.
                        std::mt19937 random(17u);
                        std::vector<bool> speck(80 * 60, false);
                        for (int k = 0; k < 120; ++k) speck[random() % speck.size()] = true;
                        return generated("specks", 80, 60, [speck](int x, int y) {
                            return speck[static_cast<std::size_t>(y) * 80 + x] ? 0x101010u : 0xe8f0f8u;
                        });
                    }});
    return list;
}

// ---- the measurement -------------------------------------------------------------

struct Measured {
    double psnr = 0.0;
    double seam = 0.0;
    std::uintmax_t bytes = 0;
};

class SealedSeams : public ::testing::TestWithParam<SeamPicture> {};

TEST_P(SealedSeams, NoBackgroundShowsAndThePictureDoesNotGetWorse) {
    for (const char* tool : {"rsvg-convert", "gs", "pdftoppm", "qpdf"}) {
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (see tools/install-deps.sh)";
    }
    if (!haveResvg()) GTEST_SKIP() << "resvg is not installed in " << peersDir() << " (see tools/install-deps.sh)";
    const SeamPicture& picture = GetParam();
    const std::string source = picture.make();
    Raster original;
    ASSERT_TRUE(loadRaster(source, original)) << source;
    ASSERT_GT(QELV_Open(source.c_str()), 0) << source;
    ASSERT_GT(QELV_Vectorize(), 0) << picture.name;
    const VectorImage& image = *conversionState().vectorImage;

    for (const Renderer& renderer : renderers()) {
        Measured measured[2];
        const Seams modes[2] = {Seams::Exact, Seams::Sealed};
        for (int m = 0; m < 2; ++m) {
            const std::string file = picture.name + (m == 0 ? ".exact." : ".sealed.") + renderer.format;
            ASSERT_EQ(writerOf(renderer.format)(image, file.c_str(), WriterOptions::current(modes[m])), 0) << file;
            Raster white;
            Raster magenta;
            ASSERT_TRUE(renderer.render(file, original.width, original.height, false, white)) << renderer.name << " " << file;
            ASSERT_TRUE(renderer.render(file, original.width, original.height, true, magenta)) << renderer.name << " " << file;
            ASSERT_EQ(white.width, original.width) << renderer.name << " " << file;
            ASSERT_EQ(white.height, original.height) << renderer.name << " " << file;
            measured[m] = {psnr(white, original), changedFraction(white, magenta), fs::file_size(file)};
        }
        const double ratio = static_cast<double>(measured[1].bytes) / static_cast<double>(measured[0].bytes);
        std::printf("| %s | %s %s | %.3f | %.5f | %.3f | %.5f | %.3f |\n", picture.name.c_str(), renderer.format,
                    renderer.name, measured[0].psnr, measured[0].seam, measured[1].psnr, measured[1].seam, ratio);
        const std::string where = picture.name + " " + renderer.format + " " + renderer.name;
        EXPECT_LE(measured[1].seam, 0.001) << where;
        // Sealing may cost at most 0.02 dB (0.5 % more squared error): it replaces the
        // background in seam pixels, which on pictures with a white ground happened to
        // match the source's own edge blending (measured: up to 0.014 dB lower).
        EXPECT_GE(measured[1].psnr, measured[0].psnr - 0.02) << where;
        EXPECT_LE(ratio, 1.35) << where;
    }
    QELV_Free();
}

INSTANTIATE_TEST_SUITE_P(Pictures, SealedSeams, ::testing::ValuesIn(seamPictures()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qelv::exporttest
