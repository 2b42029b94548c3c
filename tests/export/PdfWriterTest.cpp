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
        std::string text(1 << 16, '\0');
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

    // Sealed: the same operators in a form, drawn moved by a quarter pixel four ways,
    // then in place.
    const auto sealed = inflatedStreams(pdfOf(sharedCurve(), Seams::Sealed));
    ASSERT_EQ(sealed.size(), 2u);
    EXPECT_EQ(sealed[0],
              "q 1 0 0 1 -0.25 0 cm /Areas Do Q\nq 1 0 0 1 0.25 0 cm /Areas Do Q\n"
              "q 1 0 0 1 0 -0.25 cm /Areas Do Q\nq 1 0 0 1 0 0.25 cm /Areas Do Q\n/Areas Do\n");
    EXPECT_EQ(sealed[1], exact[0]);
}

TEST(PDFWriter, PageIsThePictureSize) {
    const std::string pdf = pdfOf(emptyPicture(), Seams::Sealed);
    EXPECT_NE(pdf.find("/MediaBox [0 0 640 480]"), std::string::npos);
    EXPECT_NE(pdf.find("/BBox [0 0 640 480]"), std::string::npos);
    EXPECT_EQ(inflatedStreams(pdf).at(1), "");
}

TEST(PDFWriter, FailedStreamIsReported) {
    TestPicture picture(exampleSquare(packed(255, 0, 0)));
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(PDFWriter::write(*picture.image, out, "x", WriterOptions::current(Seams::Sealed)));
}

}  // namespace
}  // namespace qelv::test
