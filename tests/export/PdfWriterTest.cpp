// The PDF writer's structure read back by hand: every cross-reference entry points at its
// object, the Length of each stream is its byte count, and the inflated content holds
// the colour, path and fill operators of the areas.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "ExportFixtures.h"
#include "qelv/export/PDFWriter.h"

namespace qelv::test {
namespace {

std::string pdfOf(const PictureLayout& layout, Seams seams) {
    TestPicture picture(layout);
    std::ostringstream out;
    EXPECT_TRUE(PDFWriter::write(*picture.image, out, "out.pdf", WriterOptions::current(seams)));
    return out.str();
}

// The streams of the document, inflated, in file order; fails the test on a Length that
// does not match.
std::vector<std::string> inflatedStreams(const std::string& pdf) {
    std::vector<std::string> streams;
    for (std::size_t at = pdf.find("/Length "); at != std::string::npos; at = pdf.find("/Length ", at + 1)) {
        const std::size_t length = std::stoul(pdf.substr(at + 8));
        const std::size_t begin = pdf.find("stream\n", at) + 7;
        EXPECT_EQ(pdf.compare(begin + length, 10, "\nendstream"), 0) << "stream at " << begin;
        std::string text(1 << 18, '\0');
        uLongf size = static_cast<uLongf>(text.size());
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &size,
                             reinterpret_cast<const Bytef*>(pdf.data() + begin), static_cast<uLong>(length)),
                  Z_OK);
        text.resize(size);
        streams.push_back(text);
    }
    return streams;
}

TEST(PDFWriter, CrossReferenceTablePointsAtEveryObject) {
    for (const Seams seams : {Seams::Exact, Seams::Sealed}) {
        const std::string pdf = pdfOf(sharedCurve(), seams);
        ASSERT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
        const std::size_t startxref = pdf.rfind("startxref\n");
        ASSERT_NE(startxref, std::string::npos);
        const std::size_t table = std::stoul(pdf.substr(startxref + 10));
        ASSERT_EQ(pdf.compare(table, 7, "xref\n0 "), 0);
        const int count = std::stoi(pdf.substr(table + 7));
        const std::size_t entries = pdf.find('\n', table + 5) + 1;
        EXPECT_EQ(pdf.compare(entries, 20, "0000000000 65535 f \n"), 0);
        for (int k = 1; k < count; ++k) {
            const std::string entry = pdf.substr(entries + 20 * static_cast<std::size_t>(k), 20);
            ASSERT_EQ(entry.substr(10), " 00000 n \n") << k;
            const std::string object = std::to_string(k) + " 0 obj\n";
            EXPECT_EQ(pdf.compare(std::stoul(entry.substr(0, 10)), object.size(), object), 0) << "object " << k;
        }
        EXPECT_NE(pdf.find("trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R >>"), std::string::npos);
        EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    }
}

TEST(PDFWriter, ContentIsTheAreasInRgb) {
    // 4 x 3 picture: the page flips y (3 - y); colours over 255 with 4 digits.
    const std::string lens =
        "0 3 m\n4 3 l\n4 1 3 0 2 0 c\n1 0 0 1 0 3 c\n";
    const auto exact = inflatedStreams(pdfOf(sharedCurve(), Seams::Exact));
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].substr(0, 26 + lens.size()), "0.03922 0.07843 0.1176 rg\n" + lens);
    EXPECT_NE(exact[0].find("h f\n"), std::string::npos);
    EXPECT_EQ(exact[0].find(" B\n"), std::string::npos);

    // Sealed, a small file: the stroked underlay (last area to first, then the thin
    // areas again, first to last; both lenses are thin), then the exact operators.
    const auto sealed = inflatedStreams(pdfOf(sharedCurve(), Seams::Sealed));
    ASSERT_EQ(sealed.size(), 1u);
    const std::string first = "0.03922 0.07843 0.1176 RG\n" + lens;
    const std::string second = "0.1176 0.07843 0.03922 RG\n";
    ASSERT_EQ(sealed[0].rfind("0.5 w 1 j\n" + second, 0), 0u) << sealed[0];
    const std::size_t strokes = sealed[0].size() - exact[0].size();
    EXPECT_EQ(sealed[0].substr(strokes), exact[0]);
    const std::string underlay = sealed[0].substr(0, strokes);
    std::vector<std::size_t> at;
    for (const std::string& colour : {second, first, first, second}) {
        at.push_back(underlay.find(colour, at.empty() ? 0 : at.back() + 1));
        EXPECT_NE(at.back(), std::string::npos) << underlay;
    }
    EXPECT_EQ(underlay.find(" f\n"), std::string::npos);
}

// A mosaic of many small areas in scattered colours: the stroked underlay would cost
// more than 30 % of the exact file, so the sealed file draws the areas, once in a form,
// moved a quarter pixel four ways and then in place; it stays within 1.35 times the
// exact file.
TEST(PDFWriter, LargeFileDrawsTheFormMovedFourWays) {
    PictureLayout layout;
    layout.width = 200;
    layout.height = 200;
    std::uint32_t random = 17u;
    const auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 25; ++column) {
            const float x = column * 8.0f + static_cast<float>(next() % 100) / 100.0f;
            const float y = row * 8.0f + static_cast<float>(next() % 100) / 100.0f;
            layout.contours.push_back(fitted({line({x, y}, {x + 6.5f, y}), line({x + 6.5f, y}, {x + 6.5f, y + 6.5f}),
                                              line({x + 6.5f, y + 6.5f}, {x, y + 6.5f}), line({x, y + 6.5f}, {x, y})}));
            layout.surfaces.push_back(
                {next() & 0xffffffu, {{static_cast<std::uint32_t>(layout.contours.size()), 1}}});
        }
    }
    const std::string exactPdf = pdfOf(layout, Seams::Exact);
    const std::string sealedPdf = pdfOf(layout, Seams::Sealed);
    const auto exact = inflatedStreams(exactPdf);
    const auto sealed = inflatedStreams(sealedPdf);
    ASSERT_EQ(sealed.size(), 2u);
    EXPECT_EQ(sealed[0],
              "q 1 0 0 1 -0.25 0 cm /Areas Do Q\nq 1 0 0 1 0.25 0 cm /Areas Do Q\n"
              "q 1 0 0 1 0 -0.25 cm /Areas Do Q\nq 1 0 0 1 0 0.25 cm /Areas Do Q\n/Areas Do\n");
    EXPECT_EQ(sealed[1], exact.at(0));
    EXPECT_NE(sealedPdf.find("/BBox [0 0 200 200]"), std::string::npos);
    EXPECT_LE(static_cast<double>(sealedPdf.size()), 1.35 * static_cast<double>(exactPdf.size()));
}

TEST(PDFWriter, PageIsThePictureSize) {
    const std::string pdf = pdfOf(emptyPicture(), Seams::Sealed);
    EXPECT_NE(pdf.find("/MediaBox [0 0 640 480]"), std::string::npos);
    EXPECT_EQ(inflatedStreams(pdf).at(0), "0.5 w 1 j\n");
}

TEST(PDFWriter, FailedStreamIsReported) {
    TestPicture picture(exampleSquare(packed(255, 0, 0)));
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(PDFWriter::write(*picture.image, out, "x", WriterOptions::current(Seams::Sealed)));
}

}  // namespace
}  // namespace qelv::test
