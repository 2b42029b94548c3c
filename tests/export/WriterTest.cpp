// The SVG, EPS and PostScript writers, formatting to a stream: the documented example
// lines, and whole documents against golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ExportFixtures.h"
#include "WriterFormats.h"

namespace qelv::exporttest {
namespace {

std::string svgOf(const PictureLayout& layout) {
    TestPicture picture(layout);
    return render(writerFormats()[0], *picture.image, "out.svg");
}
std::string epsOf(const PictureLayout& layout) {
    TestPicture picture(layout);
    return render(writerFormats()[1], *picture.image, "out.eps");
}
std::string psOf(const PictureLayout& layout) {
    TestPicture picture(layout);
    return render(writerFormats()[2], *picture.image, "out.ps");
}

// The lines of text from index first on, count of them.
std::vector<std::string> linesFrom(const std::string& text, std::size_t first, std::size_t count) {
    const auto lines = splitLines(text);
    if (first + count > lines.size()) return {};
    return std::vector<std::string>(lines.begin() + first, lines.begin() + first + count);
}

const std::vector<std::string> kEpsHeader = {
    "%!PS-Adobe-3.0 EPSF-3.0", "%%Title: out.eps", "%%Creator: QELV", "%%BoundingBox: 0 0 640 480",
    "%%EndComments", "%%BeginProlog", "/bd { bind def } bind def", "/incompound false def",
    "/m { moveto } bd", "/l { lineto } bd", "/c { curveto } bd", "/k { setcmykcolor } bd",
    "/f { closepath fill } bd", "%%EndProlog", "%%BeginSetup", "%%EndSetup"};

const std::vector<std::string> kPsHeader = {
    "%!PS-Adobe-2.0 EPSF-2.0", "%%Title: out.ps", "%%Creator: QELV", "%%DocumentProcessColors: Red Green Blue",
    "%%BoundingBox: 0 0 640 480", "%%EndComments", "/bd { bind def } bind def", "/m { moveto } bd",
    "/l { lineto } bd", "/c { curveto } bd", "/srgb { setrgbcolor } bd", "/f { closepath fill } bd"};

TEST(SVGWriter, ExamplePath) {
    const auto lines = splitLines(svgOf(exampleSquare(packed(255, 128, 0))));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], R"(<path style="fill:#ff8000" d="M0 0 l10 0 c0 5 -5 10 -10 10 l0 -10 z"/>)");
    // The closing edge walked backwards gives the same path.
    EXPECT_EQ(splitLines(svgOf(exampleSquareReversedEdge(packed(255, 128, 0))))[2], lines[2]);
}

TEST(SVGWriter, EmptyPictureIsThreeLines) {
    EXPECT_EQ(svgOf(emptyPicture()),
              "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"480\">\n"
              "</svg>\n");
}

TEST(SVGWriter, OutlineWithoutSegments) {
    EXPECT_EQ(splitLines(svgOf(noSegments()))[2], R"(<path style="fill:#c86432" d="M0 0 z"/>)");
}

TEST(SVGWriter, NumbersAndNegativeDifferences) {
    const auto lines = splitLines(svgOf(numberPaths()));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], R"(<path style="fill:#336699" d="M0 0 l12.5 50 l0.1235 -3.25 c87.38 0 87.38 -49.75 -12.62 -46.75 z"/>)");
    EXPECT_EQ(lines[3], R"(<path style="fill:#010203" d="M0 0 l1e-05 0 l12346 1e-05 l-12346 -1e-05 z"/>)");
    EXPECT_EQ(lines[4], R"(<path style="fill:#fefdfc" d="M0 0 l100 0 l0 50 l-100 -50 z"/>)");
}

TEST(EPSWriter, ExampleLines) {
    for (const auto& layout : {exampleSquare(packed(255, 0, 0)), exampleSquareReversedEdge(packed(255, 0, 0))}) {
        const std::string eps = epsOf(layout);
        EXPECT_EQ(linesFrom(eps, 16, 6),
                  (std::vector<std::string>{"0 1 1 0 k", "0 50 m", "10 50 l", "10 45 5 40 0 40 c", "0 50 l", "f"}));
        EXPECT_EQ(linesFrom(eps, 3, 1), (std::vector<std::string>{"%%BoundingBox: 0 0 100 50"}));
        EXPECT_EQ(linesFrom(eps, 22, 2), (std::vector<std::string>{"%%Trailer", "%%EOF"}));
        EXPECT_EQ(splitLines(eps).size(), 24u);
    }
}

TEST(EPSWriter, EmptyPictureIsHeaderAndTrailer) {
    std::vector<std::string> expected = kEpsHeader;
    expected.push_back("%%Trailer");
    expected.push_back("%%EOF");
    const std::string eps = epsOf(emptyPicture());
    EXPECT_EQ(splitLines(eps), expected);
    EXPECT_EQ(eps.back(), '\n');
}

TEST(EPSWriter, OutlineWithoutSegments) {
    // 200 100 50 inverted is 55 155 205: black 55, then cyan 0, magenta 100, yellow 150; each / 255.
    EXPECT_EQ(linesFrom(epsOf(noSegments()), 16, 3),
              (std::vector<std::string>{"0 0.3922 0.5882 0.2157 k", "0 50 m", "f"}));
}

TEST(PSWriter, ExampleLines) {
    for (const auto& layout : {exampleSquare(packed(255, 0, 0)), exampleSquareReversedEdge(packed(255, 0, 0))}) {
        const std::string ps = psOf(layout);
        EXPECT_EQ(linesFrom(ps, 12, 6),
                  (std::vector<std::string>{"0 50 m", "10 50 l", "10 45 5 40 0 40 c", "0 50 l", "1 0 0 srgb", "f"}));
        EXPECT_EQ(linesFrom(ps, 4, 1), (std::vector<std::string>{"%%BoundingBox: 0 0 100 50"}));
        EXPECT_EQ(linesFrom(ps, 18, 1), (std::vector<std::string>{"%%EOF"}));
        EXPECT_EQ(splitLines(ps).size(), 19u);
    }
}

TEST(PSWriter, EmptyPictureIsHeaderAndEnd) {
    std::vector<std::string> expected = kPsHeader;
    expected.push_back("%%EOF");
    EXPECT_EQ(splitLines(psOf(emptyPicture())), expected);
}

TEST(PSWriter, OutlineWithoutSegments) {
    EXPECT_EQ(linesFrom(psOf(noSegments()), 12, 3), (std::vector<std::string>{"0 50 m", "0.7843 0.3922 0.1961 srgb", "f"}));
}

// Black, pure blue, white and grey 128, as four 10 x 10 squares.
TEST(Writers, Colours) {
    const auto svg = splitLines(svgOf(colourSquares()));
    const char* svgColours[] = {"000000", "0000ff", "ffffff", "808080"};
    const auto eps = splitLines(epsOf(colourSquares()));
    const char* epsColours[] = {"0 0 0 1 k", "1 1 0 0 k", "0 0 0 0 k", "0 0 0 0.498 k"};
    const auto ps = splitLines(psOf(colourSquares()));
    const char* psColours[] = {"0 0 0 srgb", "0 0 1 srgb", "1 1 1 srgb", "0.502 0.502 0.502 srgb"};
    ASSERT_EQ(svg.size(), 7u);
    ASSERT_EQ(eps.size(), 16u + 4 * 7 + 2);
    ASSERT_EQ(ps.size(), 12u + 4 * 7 + 1);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(svg[2 + k].substr(0, 26), std::string("<path style=\"fill:#") + svgColours[k] + "\"") << k;
        EXPECT_EQ(eps[16 + 7 * k], epsColours[k]) << k;
        EXPECT_EQ(ps[12 + 7 * k + 5], psColours[k]) << k;
    }
}

// y = 0 goes to the top of the page (the height), y = height to 0; control points
// outside the picture keep their sign.
TEST(Writers, PageCoordinatesFlipY) {
    const auto eps = splitLines(epsOf(numberPaths()));
    const auto ps = splitLines(psOf(numberPaths()));
    const std::vector<std::string> firstPath = {"0 50 m", "12.5 0 l", "12.62 3.25 l", "100 3.25 100 53 0 50 c"};
    EXPECT_EQ(std::vector<std::string>(eps.begin() + 17, eps.begin() + 21), firstPath);
    EXPECT_EQ(std::vector<std::string>(ps.begin() + 12, ps.begin() + 16), firstPath);
    EXPECT_EQ(eps[16], "0.4 0.2 0 0.4 k");
    EXPECT_EQ(ps[16], "0.2 0.4 0.6 srgb");
    EXPECT_EQ(eps[24], "1e-05 50 l");
    EXPECT_EQ(eps[25], "12346 50 l");
}

TEST(Writers, FailedStreamIsReported) {
    for (const WriterFormat& format : writerFormats()) {
        TestPicture picture(exampleSquare(packed(255, 0, 0)));
        std::ostringstream out;
        out.setstate(std::ios::badbit);
        EXPECT_EQ(format.write(*picture.image, out, "x", WriterOptions::classic()), -5) << format.name;
        std::ostringstream good;
        EXPECT_EQ(format.write(*picture.image, good, "x", WriterOptions::classic()), 0) << format.name;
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
}  // namespace qelv::exporttest
