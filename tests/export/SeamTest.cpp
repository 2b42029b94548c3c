// What viewers show of the current interface's files: every picture converted once,
// written exact and sealed in SVG, EPS, PostScript and PDF, rendered with
// anti-aliasing by resvg, rsvg-convert, Ghostscript and pdftoppm on white and on
// magenta. Prints one table row per picture and renderer (the README's table):
// PSNR against the source, the fraction of pixels the background changes by more than
// 32, the sealed file's PSNR minus the exact file's, and the sealed file's size over the
// exact one's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ExportFixtures.h"
#include "support/RasterCheck.h"
#include "support/Renderers.h"
#include "WriterFormats.h"
#include "qelv.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/PDFWriter.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/interface/ConversionState.h"

namespace qelv::test {
namespace {

namespace fs = std::filesystem;

// Renders file (width x height pixels) on white or magenta into picture.
using RenderFn = std::function<bool(const std::string& file, int width, int height, bool magenta, Raster& picture)>;

struct Renderer {
    const char* name;
    const char* format;  // the writer: SVG, EPS, PS, PDF
    RenderFn render;
    // How far, in dB, the sealed file's PSNR may fall below the exact file's. The only
    // rows below are the clip-art logo's: a small star on its white ground, traced as a
    // round blob (its spikes are lost), where the white page that shows through the
    // exact file's seams happens to stand in for the lost white between the spikes.
    // Measured: EPS and PostScript 0.0003 dB below (within the table's rounding), SVG
    // 0.0010 (resvg) and 0.0015 (rsvg-convert), PDF 0.0013 (pdftoppm) and 0.0016
    // (Ghostscript); every other row is level or higher.
    double slack;
};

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
    return renderPdf(file, magenta ? magentaPage(width, height) : std::string(), false, picture);
}

bool renderGsPdf(const std::string& file, int width, int height, bool magenta, Raster& picture) {
    return renderPdf(file, magenta ? magentaPage(width, height) : std::string(), true, picture);
}

const std::vector<Renderer>& renderers() {
    static const std::vector<Renderer> list = {
        {"resvg", "SVG", [](const std::string& f, int w, int h, bool m, Raster& r) { return renderResvg(f, w, h, m, true, r); }, 0.002},
        {"rsvg-convert", "SVG", [](const std::string& f, int, int, bool m, Raster& r) { return renderRsvg(f, m, r); }, 0.002},
        {"gs", "EPS", [](const std::string& f, int, int, bool m, Raster& r) { return renderGhostscript(f, m, r); }, 0.0005},
        {"gs", "PS", [](const std::string& f, int, int, bool m, Raster& r) { return renderGhostscript(f, m, r); }, 0.0005},
        {"pdftoppm", "PDF", &renderPdftoppm, 0.002}, {"gs", "PDF", &renderGsPdf, 0.002},
    };
    return list;
}

using WriteFn = bool (*)(const VectorImage&, const char*, const WriterOptions&);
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
            ASSERT_TRUE(writerOf(renderer.format)(image, file.c_str(), WriterOptions::current(modes[m]))) << file;
            Raster white;
            Raster magenta;
            const std::string what = std::string(renderer.name) + " " + file;
            ASSERT_TRUE(renderer.render(file, original.width, original.height, false, white)) << what;
            ASSERT_TRUE(renderer.render(file, original.width, original.height, true, magenta)) << what;
            ASSERT_EQ(white.width, original.width) << what;
            ASSERT_EQ(white.height, original.height) << what;
            ASSERT_EQ(magenta.width, original.width) << what;
            ASSERT_EQ(magenta.height, original.height) << what;
            measured[m] = {psnr(white, original), changedFraction(white, magenta), fs::file_size(file)};
        }
        const double ratio = static_cast<double>(measured[1].bytes) / static_cast<double>(measured[0].bytes);
        std::printf("| %s | %s %s | %.3f | %.5f | %.3f | %.5f | %+.4f | %.3f |\n", picture.name.c_str(),
                    renderer.format, renderer.name, measured[0].psnr, measured[0].seam, measured[1].psnr,
                    measured[1].seam, measured[1].psnr - measured[0].psnr, ratio);
        const std::string where = picture.name + " " + renderer.format + " " + renderer.name;
        EXPECT_LE(measured[1].seam, 0.001) << where;
        EXPECT_GE(measured[1].psnr, measured[0].psnr - renderer.slack) << where;
        EXPECT_LE(ratio, 1.35) << where;
    }
    QELV_Free();
}

INSTANTIATE_TEST_SUITE_P(Pictures, SealedSeams, ::testing::ValuesIn(seamPictures()),
                         [](const auto& info) { return info.param.name; });

// The sealed PostScript layout keeps one procedure per area in an array: a picture of
// 65025 areas (a 1-px checkerboard, the most the classic region limit lets through)
// renders in Ghostscript as the exact file does.
TEST(SealedPostScript, ManyAreasRenderLikeTheExactFile) {
    if (!haveTool("gs")) GTEST_SKIP() << "gs is not installed";
    const std::string source =
        generated("checkerboard1", 255, 255, [](int x, int y) { return ((x + y) % 2) != 0 ? 0xffffffu : 0x000000u; });
    ASSERT_GT(QELV_Open(source.c_str()), 0);
    Raster original;
    ASSERT_TRUE(loadRaster(source, original));
    ASSERT_EQ(QELV_Vectorize(), 255 * 255);
    const VectorImage& image = *conversionState().vectorImage;
    for (const char* format : {"EPS", "PS"}) {
        Raster rendered[2];
        for (const Seams seams : {Seams::Exact, Seams::Sealed}) {
            const std::string file = std::string("many.") + (seams == Seams::Exact ? "exact." : "sealed.") + format;
            ASSERT_TRUE(writerOf(format)(image, file.c_str(), WriterOptions::current(seams))) << file;
            ASSERT_TRUE(renderGhostscript(file, false, rendered[seams == Seams::Exact ? 0 : 1])) << file;
        }
        const double agreement = psnr(rendered[0], rendered[1]);
        const double againstSource = psnr(rendered[1], original);
        std::printf("%s, 65025 areas: sealed against exact render %.2f dB, against the source %.2f dB\n", format,
                    agreement, againstSource);
        EXPECT_GE(agreement, 30.0) << format;
        EXPECT_GE(againstSource, 30.0) << format;
    }
    QELV_Free();
}

// ---- PDF files -------------------------------------------------------------------

class PdfFile : public ::testing::TestWithParam<SeamPicture> {};

// How many times larger the PDF-against-SVG comparison renders a picture: 4, or less
// where four times would pass 20 million pixels (the raw renderings of resvg are
// written to disk).
int supersampling(int width, int height) {
    for (const int factor : {4, 2}) {
        if (static_cast<double>(width) * height * factor * factor <= 20e6) return factor;
    }
    return 1;
}

// qpdf finds the structure, the cross-reference table and the compressed stream whole,
// and pdftoppm draws what resvg draws from the SVG of the same conversion. At the
// picture's size two renderers differ by their anti-aliasing wherever shapes are a pixel
// or less across: pdftoppm draws an isolated 1-px speck at about a third of resvg's
// contrast (26 dB apart; drawing its curves as 32 short lines each changes that by
// under 1 dB, so it is not the curve flattening). Rendered 4 times larger and averaged
// back to the picture's size, the same geometry gives the same picture (those specks
// agree to 52-54 dB), and that is the comparison held to 30 dB. A fault in the geometry
// still shows there: the whole page moved by a quarter pixel measured 34.7 dB on the
// photo (47.3 in place), 24.8 on the text picture (45.3), 38.3 on the specks (54.2). The
// comparison at the picture's size, and rsvg-convert against resvg on the same SVG, are
// printed beside it.
TEST_P(PdfFile, PassesQpdfCheckAndLooksLikeTheSvg) {
    for (const char* tool : {"pdftoppm", "qpdf", "rsvg-convert"}) {
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (see tools/install-deps.sh)";
    }
    if (!haveResvg()) GTEST_SKIP() << "resvg is not installed in " << peersDir();
    const SeamPicture& picture = GetParam();
    const std::string source = picture.make();
    ASSERT_GT(QELV_Open(source.c_str()), 0) << source;
    ASSERT_GT(QELV_Vectorize(), 0) << picture.name;
    const VectorImage& image = *conversionState().vectorImage;
    const int width = image.getWidth();
    const int height = image.getHeight();
    const int factor = supersampling(width, height);
    for (const Seams seams : {Seams::Exact, Seams::Sealed}) {
        const WriterOptions options = WriterOptions::current(seams);
        const std::string name = picture.name + (seams == Seams::Exact ? ".exact" : ".sealed");
        ASSERT_TRUE(PDFWriter::writeFile(image, (name + ".pdf").c_str(), options)) << name;
        ASSERT_TRUE(SVGWriter::writeFile(image, (name + ".svg").c_str(), options)) << name;
        EXPECT_TRUE(run("qpdf --check " + name + ".pdf")) << name;
        Raster fromPdf[2];  // at the picture's size, factor times larger
        Raster fromSvg[2];
        Raster fromRsvg;
        for (int k = 0; k < 2; ++k) {
            const int scale = k == 0 ? 1 : factor;
            const std::string pdfPng = name + ".pdf.x" + std::to_string(scale);
            ASSERT_TRUE(run("pdftoppm -r " + std::to_string(72 * scale) + " -singlefile -png " + name + ".pdf " +
                            pdfPng) &&
                        loadRaster(pdfPng + ".png", fromPdf[k]))
                << name;
            ASSERT_TRUE(renderResvg(name + ".svg", width * scale, height * scale, false, true, fromSvg[k])) << name;
            ASSERT_EQ(fromPdf[k].width, width * scale) << name;
            ASSERT_EQ(fromPdf[k].height, height * scale) << name;
        }
        ASSERT_TRUE(renderRsvg(name + ".svg", false, fromRsvg)) << name;
        const double atSize = psnr(fromPdf[0], fromSvg[0]);
        const double averaged = factor == 1 ? atSize
                                            : psnr(boxAveraged(fromPdf[1], factor), boxAveraged(fromSvg[1], factor));
        std::printf("%s: pdftoppm against resvg %.2f dB at %dx averaged, %.2f dB at 1x "
                    "(rsvg-convert against resvg at 1x: %.2f dB)\n",
                    name.c_str(), averaged, factor, atSize, psnr(fromRsvg, fromSvg[0]));
        EXPECT_GE(averaged, 30.0) << name;
    }
    QELV_Free();
}

INSTANTIATE_TEST_SUITE_P(Pictures, PdfFile, ::testing::ValuesIn(seamPictures()),
                         [](const auto& info) { return info.param.name; });

TEST(PdfFileChecks, EmptyPictureIsAValidPage) {
    if (!haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    for (const Seams seams : {Seams::Exact, Seams::Sealed}) {
        TestPicture picture(emptyPicture());
        ASSERT_TRUE(PDFWriter::writeFile(*picture.image, "empty.pdf", WriterOptions::current(seams)));
        EXPECT_TRUE(run("qpdf --check empty.pdf"));
        std::string text;
        ASSERT_TRUE(readFile("empty.pdf", text));
        EXPECT_NE(text.find("/MediaBox [0 0 640 480]"), std::string::npos);
    }
}

// A failed write leaves nothing under the name; a good one replaces an existing file whole.
TEST(PdfFileChecks, NoHalfFileOnFailure) {
    TestPicture picture(exampleSquare(packed(255, 0, 0)));
    const WriterOptions options = WriterOptions::current(Seams::Sealed);
    EXPECT_FALSE(PDFWriter::writeFile(*picture.image, "missing-folder/out.pdf", options));
    EXPECT_FALSE(fs::exists("missing-folder/out.pdf"));
    EXPECT_FALSE(PDFWriter::writeFile(*picture.image, "", options));
    std::ofstream("old.pdf") << "an older, longer file that must not survive in part";
    ASSERT_TRUE(PDFWriter::writeFile(*picture.image, "old.pdf", options));
    std::string text;
    ASSERT_TRUE(readFile("old.pdf", text));
    EXPECT_EQ(text.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_EQ(text.find("older"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");
    for (const char* entry : {"out.pdf"}) EXPECT_FALSE(fs::exists(entry));
    std::size_t leftovers = 0;
    for (const auto& file : fs::directory_iterator(".")) {
        leftovers += file.path().filename().string().find(".tmp") != std::string::npos;
    }
    EXPECT_EQ(leftovers, 0u);
}

// ---- coordinates -----------------------------------------------------------------

// The same paths with absolute coordinates as exact as a float gets ("%.9g"): the
// reference the grid rule is measured against.
std::string exactSvg(const VectorImage& image) {
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(image.getWidth()) +
                       "\" height=\"" + std::to_string(image.getHeight()) + "\">\n";
    char number[64];
    const auto point = [&](const OutlinePoint& p) {
        std::snprintf(number, sizeof number, "%.9g %.9g ", static_cast<double>(p.x), static_cast<double>(p.y));
        text += number;
    };
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        const auto outline = buildOutline(image, i);
        std::snprintf(number, sizeof number, "<path fill=\"#%02x%02x%02x\" d=\"M", outline->color() & 0xffu,
                      (outline->color() >> 8) & 0xffu, (outline->color() >> 16) & 0xffu);
        text += number;
        point(outline->startPoint());
        for (std::int32_t k = 0; k < outline->segmentCount(); ++k) {
            const OutlineSegment& segment = outline->segmentAt(k);
            text += segment.pointCount() == 3 ? "C" : "L";
            for (std::int32_t j = 0; j < segment.pointCount(); ++j) point(segment.pointAt(j));
        }
        text += "z\"/>\n";
    }
    return text + "</svg>\n";
}

// Largest channel difference, and the fraction of pixels that differ by more than 2.
struct Difference {
    int largest = 0;
    double visible = 0.0;
};
Difference differenceOf(const Raster& a, const Raster& b) {
    Difference d;
    std::size_t visible = 0;
    for (std::size_t k = 0; k < a.rgb.size(); k += 3) {
        int pixel = 0;
        for (int c = 0; c < 3; ++c) pixel = std::max(pixel, std::abs(int{a.rgb[k + c]} - int{b.rgb[k + c]}));
        d.largest = std::max(d.largest, pixel);
        visible += pixel > 2;
    }
    d.visible = static_cast<double>(visible) / static_cast<double>(a.rgb.size() / 3);
    return d;
}

// Rendered at 1x and zoomed 4x (as an editor shows it), the grid-rule file and the
// float-exact one agree: the renderers quantize coverage (resvg in 16 sub-samples), so
// a 0.00005 px shift can still flip a sub-sample in a rare pixel (measured on the
// 512 x 512 photo: 2 pixels more than 2 levels off with resvg, 1 with rsvg-convert; with
// the classic 4 digits 454 and 99), and the renders agree to better than 75 dB.
TEST(CoordinateRule, NoRendererSeesTheRounding) {
    if (!haveResvg() || !haveTool("rsvg-convert")) GTEST_SKIP() << "resvg or rsvg-convert is not installed";
    const std::string source = shared("photo_astronaut.png");
    ASSERT_GT(QELV_Open(source.c_str()), 0);
    ASSERT_GT(QELV_Vectorize(), 0);
    const VectorImage& image = *conversionState().vectorImage;
    std::ofstream("reference.svg") << exactSvg(image);
    ASSERT_TRUE(SVGWriter::writeFile(image, "grid.svg", WriterOptions::current(Seams::Exact)));
    ASSERT_TRUE(SVGWriter::writeFile(image, "classic.svg", WriterOptions::classic()));
    for (const int zoom : {1, 4}) {
        const int width = image.getWidth() * zoom;
        const int height = image.getHeight() * zoom;
        const std::string z = std::to_string(zoom);
        Raster rendered[2][3];  // resvg, rsvg-convert x reference, grid rule, classic
        const char* files[3] = {"reference", "grid", "classic"};
        for (int f = 0; f < 3; ++f) {
            const std::string svg = std::string(files[f]) + ".svg";
            ASSERT_TRUE(renderResvg(svg, width, height, false, true, rendered[0][f])) << svg;
            ASSERT_TRUE(run("rsvg-convert -z " + z + " -o " + svg + ".png " + svg) &&
                        loadRaster(svg + ".png", rendered[1][f])) << svg;
        }
        for (int r = 0; r < 2; ++r) {
            const Difference rule = differenceOf(rendered[r][0], rendered[r][1]);
            const Difference classic = differenceOf(rendered[r][0], rendered[r][2]);
            const char* name = r == 0 ? "resvg" : "rsvg-convert";
            std::printf("zoom %d %s: grid rule against float-exact: largest %d, %.6f of pixels > 2, %.1f dB "
                        "(classic 4 digits: largest %d, %.6f, %.1f dB)\n",
                        zoom, name, rule.largest, rule.visible, psnr(rendered[r][0], rendered[r][1]), classic.largest,
                        classic.visible, psnr(rendered[r][0], rendered[r][2]));
            EXPECT_LE(rule.visible, 0.00002) << name << " zoom " << zoom;
            EXPECT_GE(psnr(rendered[r][0], rendered[r][1]), 75.0) << name << " zoom " << zoom;
        }
    }
    QELV_Free();
}

// Point coordinates from 10000 px on: a 12000 px wide picture of stripes, exported by
// the classic interface and rendered by resvg without anti-aliasing, shows no
// background between its areas on either side of x = 10000. (Written with 4 digits,
// 0.02 % of the pixels left of x = 10000 and 30 % right of it showed the background.)
TEST(LargePicture, NoGapsBeyondTenThousandPixels) {
    if (!haveResvg()) GTEST_SKIP() << "resvg is not installed in " << peersDir();
    const std::string source = generated("panorama", 12000, 40, [](int x, int y) {
        // Stripes 7 px wide in three colours, each stripe's edge stepping with y.
        const int stripe = (x + y / 8) / 7;
        const std::uint32_t colours[3] = {0xc03020u, 0x2060c0u, 0xe0d040u};
        return colours[stripe % 3];
    });
    ASSERT_GT(QELV_Open(source.c_str()), 0);
    ASSERT_GT(QELV_Vectorize(), 0);
    ASSERT_EQ(QELV_ExportSVG("panorama.svg"), 0);
    ASSERT_TRUE(run("node " + peersDir() + "/render.mjs panorama.svg 12000 40 panorama"));
    Raster white;
    Raster magenta;
    ASSERT_TRUE(loadRgba("panorama.white_noaa.rgba", 12000, 40, white));
    ASSERT_TRUE(loadRgba("panorama.magenta_noaa.rgba", 12000, 40, magenta));
    const double left = changedFraction(white, magenta, 0, 10000);
    const double right = changedFraction(white, magenta, 10000, 12000);
    std::printf("background showing: %.5f left of x = 10000, %.5f right of it\n", left, right);
    EXPECT_EQ(left, 0.0);
    EXPECT_EQ(right, 0.0);
    QELV_Free();
}

}  // namespace
}  // namespace qelv::test
