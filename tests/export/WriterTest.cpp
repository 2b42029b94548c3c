// The SVG, EPS and PostScript writers, formatting to a stream: one table of small
// pictures with the documents they must give, a failed stream, and whole documents
// against golden files.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExportFixtures.h"
#include "WriterFormats.h"

namespace qelv::test {
namespace {

// The fixed part of each format around the paths, for a picture written as "out.<ext>":
// the XML declaration and the svg element, or the PostScript comments and prolog with
// the picture's size as bounding box; then the end of the document.
std::vector<std::string> documentHead(const std::string& format, std::int32_t width, std::int32_t height) {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    if (format == "SVG") {
        return {R"(<?xml version="1.0" standalone="yes"?>)",
                R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + w + R"(" height=")" + h + R"(">)"};
    }
    if (format == "EPS") {
        return {"%!PS-Adobe-3.0 EPSF-3.0", "%%Title: out.eps", "%%Creator: QELV", "%%BoundingBox: 0 0 " + w + " " + h,
                "%%EndComments", "%%BeginProlog", "/bd { bind def } bind def", "/incompound false def",
                "/m { moveto } bd", "/l { lineto } bd", "/c { curveto } bd", "/k { setcmykcolor } bd",
                "/f { closepath fill } bd", "%%EndProlog", "%%BeginSetup", "%%EndSetup"};
    }
    return {"%!PS-Adobe-2.0 EPSF-2.0", "%%Title: out.ps", "%%Creator: QELV", "%%DocumentProcessColors: Red Green Blue",
            "%%BoundingBox: 0 0 " + w + " " + h, "%%EndComments", "/bd { bind def } bind def", "/m { moveto } bd",
            "/l { lineto } bd", "/c { curveto } bd", "/srgb { setrgbcolor } bd", "/f { closepath fill } bd"};
}

std::vector<std::string> documentTail(const std::string& format) {
    if (format == "SVG") return {"</svg>"};
    if (format == "EPS") return {"%%Trailer", "%%EOF"};
    return {"%%EOF"};
}

// One picture in one format: the lines between head and tail (the paths), so the whole
// document, every line ending in a line feed, is the expectation.
struct DocumentCase {
    std::string name;
    std::string format;  // a name of writerFormats()
    std::function<PictureLayout()> picture;
    std::vector<std::string> body;
};
void PrintTo(const DocumentCase& c, std::ostream* out) { *out << c.format << " " << c.name; }

PictureLayout exampleOrange() { return exampleSquare(packed(255, 128, 0)); }
PictureLayout exampleOrangeReversedEdge() { return exampleSquareReversedEdge(packed(255, 128, 0)); }
PictureLayout exampleRed() { return exampleSquare(packed(255, 0, 0)); }
PictureLayout exampleRedReversedEdge() { return exampleSquareReversedEdge(packed(255, 0, 0)); }

std::vector<DocumentCase> documentCases() {
    // The writers' example square; the closing edge walked backwards gives the same path.
    const std::vector<std::string> svgExample = {
        R"(<path style="fill:#ff8000" d="M0 0 l10 0 c0 5 -5 10 -10 10 l0 -10 z"/>)"};
    // On the page y = 0 goes to the top (the height, 50) and y = 10 to 40.
    const std::vector<std::string> epsExample = {"0 1 1 0 k", "0 50 m", "10 50 l", "10 45 5 40 0 40 c", "0 50 l", "f"};
    // Unlike EPS, PostScript gives the colour after the path, just before the fill.
    const std::vector<std::string> psExample = {"0 50 m", "10 50 l", "10 45 5 40 0 40 c", "0 50 l", "1 0 0 srgb", "f"};
    return {
        {"example", "SVG", exampleOrange, svgExample},
        {"example_reversed_edge", "SVG", exampleOrangeReversedEdge, svgExample},
        {"example", "EPS", exampleRed, epsExample},
        {"example_reversed_edge", "EPS", exampleRedReversedEdge, epsExample},
        {"example", "PS", exampleRed, psExample},
        {"example_reversed_edge", "PS", exampleRedReversedEdge, psExample},

        // No surface: head and tail only.
        {"empty", "SVG", emptyPicture, {}},
        {"empty", "EPS", emptyPicture, {}},
        {"empty", "PS", emptyPicture, {}},

        // A surface without segments is its start point alone. 200 100 50 inverted is
        // 55 155 205: black 55, then cyan 0, magenta 100, yellow 150; each / 255.
        {"no_segments", "SVG", noSegments, {R"(<path style="fill:#c86432" d="M0 0 z"/>)"}},
        {"no_segments", "EPS", noSegments, {"0 0.3922 0.5882 0.2157 k", "0 50 m", "f"}},
        {"no_segments", "PS", noSegments, {"0 50 m", "0.7843 0.3922 0.1961 srgb", "f"}},

        // Every branch of the number format and negative differences. On the page y = 0
        // goes to the top (the height), y = height to 0; control points outside the
        // picture keep their sign.
        {"numbers", "SVG", numberPaths,
         {R"(<path style="fill:#336699" d="M0 0 l12.5 50 l0.1235 -3.25 c87.38 0 87.38 -49.75 -12.62 -46.75 z"/>)",
          R"(<path style="fill:#010203" d="M0 0 l1e-05 0 l12346 1e-05 l-12346 -1e-05 z"/>)",
          R"(<path style="fill:#fefdfc" d="M0 0 l100 0 l0 50 l-100 -50 z"/>)"}},
        {"numbers", "EPS", numberPaths,
         {"0.4 0.2 0 0.4 k", "0 50 m", "12.5 0 l", "12.62 3.25 l", "100 3.25 100 53 0 50 c", "f",
          "0.007843 0.003922 0 0.9882 k", "0 50 m", "1e-05 50 l", "12346 50 l", "0 50 l", "f",
          "0 0.003922 0.007843 0.003922 k", "0 50 m", "100 50 l", "100 0 l", "0 50 l", "f"}},
        {"numbers", "PS", numberPaths,
         {"0 50 m", "12.5 0 l", "12.62 3.25 l", "100 3.25 100 53 0 50 c", "0.2 0.4 0.6 srgb", "f",
          "0 50 m", "1e-05 50 l", "12346 50 l", "0 50 l", "0.003922 0.007843 0.01176 srgb", "f",
          "0 50 m", "100 50 l", "100 0 l", "0 50 l", "0.9961 0.9922 0.9882 srgb", "f"}},

        // Black, pure blue, white and grey 128, as four 10 x 10 squares.
        {"colours", "SVG", colourSquares,
         {R"(<path style="fill:#000000" d="M0 0 l10 0 l0 10 l-10 0 l0 -10 z"/>)",
          R"(<path style="fill:#0000ff" d="M10 0 l10 0 l0 10 l-10 0 l0 -10 z"/>)",
          R"(<path style="fill:#ffffff" d="M20 0 l10 0 l0 10 l-10 0 l0 -10 z"/>)",
          R"(<path style="fill:#808080" d="M30 0 l10 0 l0 10 l-10 0 l0 -10 z"/>)"}},
        {"colours", "EPS", colourSquares,
         {"0 0 0 1 k", "0 10 m", "10 10 l", "10 0 l", "0 0 l", "0 10 l", "f",
          "1 1 0 0 k", "10 10 m", "20 10 l", "20 0 l", "10 0 l", "10 10 l", "f",
          "0 0 0 0 k", "20 10 m", "30 10 l", "30 0 l", "20 0 l", "20 10 l", "f",
          "0 0 0 0.498 k", "30 10 m", "40 10 l", "40 0 l", "30 0 l", "30 10 l", "f"}},
        {"colours", "PS", colourSquares,
         {"0 10 m", "10 10 l", "10 0 l", "0 0 l", "0 10 l", "0 0 0 srgb", "f",
          "10 10 m", "20 10 l", "20 0 l", "10 0 l", "10 10 l", "0 0 1 srgb", "f",
          "20 10 m", "30 10 l", "30 0 l", "20 0 l", "20 10 l", "1 1 1 srgb", "f",
          "30 10 m", "40 10 l", "40 0 l", "30 0 l", "30 10 l", "0.502 0.502 0.502 srgb", "f"}},
    };
}

const WriterFormat& formatNamed(const std::string& name) {
    for (const WriterFormat& format : writerFormats()) {
        if (name == format.name) return format;
    }
    throw std::invalid_argument("no writer format " + name);
}

class WriterDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(WriterDocument, IsHeadPathsAndTail) {
    const DocumentCase& c = GetParam();
    const PictureLayout layout = c.picture();
    const WriterFormat& format = formatNamed(c.format);
    TestPicture picture(layout);
    const std::string actual = render(format, *picture.image, (std::string("out") + format.extension).c_str());
    std::vector<std::string> lines = documentHead(c.format, layout.width, layout.height);
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    for (const std::string& line : documentTail(c.format)) lines.push_back(line);
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    const std::string difference = firstDifference(expected, actual);
    EXPECT_TRUE(difference.empty()) << c.format << " " << c.name << " differs at " << difference;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterDocument, ::testing::ValuesIn(documentCases()),
                         [](const auto& info) { return info.param.format + "_" + info.param.name; });

// The current interface's documents: the grid rule (every point rounded to 1/10000 px,
// moves between rounded points), the viewBox, and the sealed layouts.
struct CurrentCase {
    std::string name;
    std::string format;
    Seams seams;
    std::function<PictureLayout()> picture;
    std::string document;
};
void PrintTo(const CurrentCase& c, std::ostream* out) { *out << c.format << " " << c.name; }

std::vector<CurrentCase> currentCases() {
    const std::string svgHead = "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
    const std::string epsHead =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: out.eps\n%%Creator: QELV\n%%BoundingBox: 0 0 100 50\n%%EndComments\n"
        "%%BeginProlog\n/bd { bind def } bind def\n/incompound false def\n/m { moveto } bd\n/l { lineto } bd\n"
        "/c { curveto } bd\n/k { setcmykcolor } bd\n/f { closepath fill } bd\n%%EndProlog\n%%BeginSetup\n"
        "%%EndSetup\n";
    const std::string psHead =
        "%!PS-Adobe-2.0 EPSF-2.0\n%%Title: out.ps\n%%Creator: QELV\n%%DocumentProcessColors: Red Green Blue\n"
        "%%BoundingBox: 0 0 100 50\n%%EndComments\n/bd { bind def } bind def\n/m { moveto } bd\n/l { lineto } bd\n"
        "/c { curveto } bd\n/srgb { setrgbcolor } bd\n/f { closepath fill } bd\n";
    return {
        // 12.623456 rounds to 12.6235 and 1e-05 to 0; 12346 stays whole; the moves are
        // differences of the rounded points (12.6235 - 12.5 = 0.1235, 100 - 12.6235 = 87.3765).
        {"numbers", "SVG", Seams::Exact, numberPaths,
         svgHead +
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20000\" height=\"50\" viewBox=\"0 0 20000 50\">\n"
             "<path style=\"fill:#336699\" d=\"M0 0 l12.5 50 l0.1235 -3.25 "
             "c87.3765 0 87.3765 -49.75 -12.6235 -46.75 z\"/>\n"
             "<path style=\"fill:#010203\" d=\"M0 0 l0 0 l12346 0 l-12346 0 z\"/>\n"
             "<path style=\"fill:#fefdfc\" d=\"M0 0 l100 0 l0 50 l-100 -50 z\"/>\n"
             "</svg>\n"},
        // The underlay: a copy of the group, its strokes shown, its fills not.
        {"example", "SVG", Seams::Sealed, exampleRed,
         svgHead +
             "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" "
             "height=\"50\" viewBox=\"0 0 100 50\">\n"
             "<use xlink:href=\"#qelv-areas\" stroke-width=\"0.5\" stroke-linejoin=\"round\" fill-opacity=\"0\"/>\n"
             "<g stroke-width=\"0\"><g id=\"qelv-areas\">\n"
             "<path fill=\"#ff0000\" stroke=\"#ff0000\" d=\"M0 0 l10 0 c0 5 -5 10 -10 10 l0 -10 z\"/>\n"
             "</g></g>\n</svg>\n"},
        {"example", "EPS", Seams::Sealed, exampleRed,
         epsHead +
             "/qelvareas 1 array def\nqelvareas 0 {\n0 1 1 0 k\n0 50 m\n10 50 l\n10 45 5 40 0 40 c\n0 50 l\n} put\n"
             "0.5 setlinewidth 1 setlinejoin\n0 -1 0 { qelvareas exch get exec closepath stroke } for\n"
             "qelvareas { exec f } forall\n"
             "%%Trailer\n%%EOF\n"},
        {"example", "PS", Seams::Sealed, exampleRed,
         psHead +
             "/qelvareas 1 array def\nqelvareas 0 {\n0 50 m\n10 50 l\n10 45 5 40 0 40 c\n0 50 l\n1 0 0 srgb\n} put\n"
             "0.5 setlinewidth 1 setlinejoin\n0 -1 0 { qelvareas exch get exec closepath stroke } for\n"
             "qelvareas { exec f } forall\n"
             "%%EOF\n"},
        // Exact PostScript of the current interface: the classic layout, grid numbers.
        {"example", "PS", Seams::Exact, exampleRed,
         psHead + "0 50 m\n10 50 l\n10 45 5 40 0 40 c\n0 50 l\n1 0 0 srgb\nf\n%%EOF\n"},
    };
}

class CurrentDocument : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(CurrentDocument, IsTheWholeDocument) {
    const CurrentCase& c = GetParam();
    const WriterFormat& format = formatNamed(c.format);
    TestPicture picture(c.picture());
    const std::string actual = render(format, *picture.image, (std::string("out") + format.extension).c_str(),
                                      WriterOptions::current(c.seams));
    const std::string difference = firstDifference(c.document, actual);
    EXPECT_TRUE(difference.empty()) << c.format << " " << c.name << " differs at " << difference;
}

INSTANTIATE_TEST_SUITE_P(Cases, CurrentDocument, ::testing::ValuesIn(currentCases()), [](const auto& info) {
    return info.param.format + "_" + info.param.name + (info.param.seams == Seams::Sealed ? "_sealed" : "_exact");
});

// Sealed PostScript strokes last area to first, then the thin ones (here the
// zero-area path 1 among two wide ones) once more, first to last, on top.
TEST(SealedPostScriptLayout, ThinAreasAreStrokedAgainOnTop) {
    TestPicture picture(numberPaths());
    for (const char* name : {"EPS", "PS"}) {
        const std::string text =
            render(formatNamed(name), *picture.image, "out.ps", WriterOptions::current(Seams::Sealed));
        EXPECT_NE(text.find("0.5 setlinewidth 1 setlinejoin\n2 -1 0 { qelvareas exch get exec closepath stroke } for\n"
                            "[1] { qelvareas exch get exec closepath stroke } forall\nqelvareas { exec f } forall\n"),
                  std::string::npos)
            << name << ":\n" << text;
    }
}

TEST(Writers, FailedStreamIsReported) {
    for (const WriterFormat& format : writerFormats()) {
        TestPicture picture(exampleSquare(packed(255, 0, 0)));
        std::ostringstream out;
        out.setstate(std::ios::badbit);
        EXPECT_FALSE(format.write(*picture.image, out, "x", WriterOptions::classic())) << format.name;
        std::ostringstream good;
        EXPECT_TRUE(format.write(*picture.image, good, "x", WriterOptions::classic())) << format.name;
    }
}

// Whole documents against the reviewed files in golden/ (see regenerate-golden.sh).
class GoldenFile : public ::testing::TestWithParam<std::tuple<NamedPicture, WriterFormat>> {};

TEST_P(GoldenFile, MatchesByteForByte) {
    const auto& [named, format] = GetParam();
    const std::string file = named.name + format.extension;
    TestPicture picture(named.make());
    const std::string actual = render(format, *picture.image, file.c_str());
    std::string expected;
    ASSERT_TRUE(readFile(std::string(QELV_SOURCE_DIR) + "/tests/export/golden/" + file, expected))
        << "missing golden file " << file;
    const std::string difference = firstDifference(expected, actual);
    EXPECT_TRUE(difference.empty()) << file << " differs at " << difference;
}

INSTANTIATE_TEST_SUITE_P(All, GoldenFile, ::testing::Combine(::testing::ValuesIn(goldenPictures()),
                                                           ::testing::ValuesIn(writerFormats())),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace qelv::test
