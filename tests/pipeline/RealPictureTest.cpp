// Real pictures through every stage, checking what the stages promise each other: each
// fitted contour runs from its contour's first point to its last with joined segments,
// and every surface's outline closes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelv/contours/Contour.h"
#include "qelv/core/Status.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/core/StageSignals.h"
#include "qelv/core/Status.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/SVGWriter.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/segmentation/Segmenter.h"
#include "qelv/tracelog/TraceLog.h"

namespace qelv {
namespace {

// Runs whole pictures through segmentation, contour tracing, curve fitting and SVG writing, and
// checks that the stages fit together and that the thread count does not change the result. An
// Image feeds a Segmenter, whose regions fill a SegmentedImage; ContourExtractor turns that into
// surfaces and one contour list, VectorImage fits curves to them, and buildOutline or SVGWriter
// reads the fitted result. This order is fixed, since each stage reads what the one before has
// filled. The contour list is passed to VectorImage by address and has to stay alive beside it.
struct PictureCase {
    const char* name;
    const char* file;
    // The first segmentation setting; the other two are 150 and 10 in all tests here.
    std::int16_t low;
    // The first two arguments of fitCurves, from 0 and 0 (rose_tight) to 2 and 1 (text_loose); the
    // third is 0.5 throughout.
    float absFit, relFit;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Whole numbers up to 16,777,216 are exact in a float, so grid points within that range can be
// compared with fitted points for equality, without a tolerance.
FloatPoint asFloat(const GridPoint& p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

class RealPicture : public ::testing::TestWithParam<PictureCase> {};

// Segments the picture and traces its regions' boundaries, on one thread, without a log.
void traceRegions(const PictureCase& c, Image& image, StageSignals& signals, std::vector<std::unique_ptr<Surface>>& surfaces,
                  ContourList& contours) {
    // Uses the default thread setting, so the tests that call this vary only the stage they are
    // about.
    Segmenter segmenter(image, {c.low, 150, 10}, nullptr);
    segmenter.segmentation(signals);
    const std::int32_t regions = segmenter.simplify(signals);
    // The region count must come from simplify, which may only run after segmentation; it sizes
    // the image that the next call fills.
    SegmentedImage segmented(image.getWidth(), image.getHeight(), regions);
    segmenter.getSegmentedImage(segmented);
    // The extractor is a temporary: its results go into the surfaces and contours that the caller
    // owns.
    ContourExtractor(segmented, surfaces, contours).run(signals);
}

TEST_P(RealPicture, StagesKeepTheirPromises) {
    const PictureCase& c = GetParam();
    Image image;
    // A refused picture gives -1, so the test ends here instead of running the stages on nothing.
    ASSERT_GT(image.load((std::string(QELV_TEST_DATA_DIR) + "/" + c.file).c_str()), 0) << c.file;

    StageSignals signals;
    Segmenter segmenter(image, {c.low, 150, 10}, &processLog());
    ASSERT_LT(segmenter.segmentation(signals), kRegionLimit);
    const std::int32_t regions = segmenter.simplify(signals);
    SegmentedImage segmented(image.getWidth(), image.getHeight(), regions);
    segmenter.getSegmentedImage(segmented);

    std::vector<std::unique_ptr<Surface>> surfaces;
    ContourList contours;
    ContourExtractor(segmented, surfaces, contours).run(signals);
    // The first promise between stages: tracing yields exactly one surface for each region left
    // after simplification.
    ASSERT_EQ(static_cast<std::int32_t>(surfaces.size()), regions);

    VectorImage vector(surfaces, &contours, image.getWidth(), image.getHeight());
    vector.fitCurves(c.absFit, c.relFit, 0.5f, signals);
    // Checked before any fitted contour is read, because the loops below rely on all of them being
    // there.
    ASSERT_TRUE(vector.isComplete());
    ASSERT_EQ(vector.contourCount(), contours.size());

    for (std::int32_t i = 0; i < contours.size(); ++i) {
        const auto& segments = vector.fittedContour(i).segments;
        // Stops the test before front() and back(), which are undefined on an empty vector.
        ASSERT_FALSE(segments.empty()) << c.name << " contour " << i;
        // The fit may choose the curve between the ends but not move the ends: contours that meet
        // in a point must still meet there after fitting.
        EXPECT_EQ(segments.front().p0, asFloat(contours.at(i).first())) << c.name << " contour " << i;
        EXPECT_EQ(segments.back().p3, asFloat(contours.at(i).last())) << c.name << " contour " << i;
        // Starts at 1 because each segment is compared with the one before it; a contour of a
        // single segment has no joint to check.
        for (std::size_t k = 1; k < segments.size(); ++k)
            ASSERT_EQ(segments[k].p0, segments[k - 1].p3) << c.name << " contour " << i << " segment " << k;
    }

    for (std::int32_t s = 0; s < vector.surfaceCount(); ++s) {
        const auto outline = buildOutline(vector, s);
        // At least one segment is needed, or the index of the last one below would be -1.
        ASSERT_GT(outline->segmentCount(), 0) << c.name << " surface " << s;
        const OutlineSegment& last = outline->segmentAt(outline->segmentCount() - 1);
        // The number of points is asked from the segment itself, so its end is found whatever kind
        // of segment comes last.
        const OutlinePoint end = last.pointAt(last.pointCount() - 1);
        const OutlinePoint start = outline->startPoint();
        // Exact equality is intended: the outline has to return to the very point where it began.
        EXPECT_EQ(end.x, start.x) << c.name << " surface " << s;
        EXPECT_EQ(end.y, start.y) << c.name << " surface " << s;
    }
}

// The document a user gets does not depend on how many threads fit the contours: the SVG
// of each picture, fitted on one thread and on several, byte for byte.
TEST_P(RealPicture, OneAndSeveralFittingThreadsWriteTheSameDocument) {
    const PictureCase& c = GetParam();
    Image image;
    ASSERT_GT(image.load((std::string(QELV_TEST_DATA_DIR) + "/" + c.file).c_str()), 0) << c.file;
    StageSignals signals;
    std::vector<std::unique_ptr<Surface>> surfaces;
    ContourList contours;
    // Tracing happens once, outside the lambda, so a difference between documents can come only
    // from fitting or writing.
    traceRegions(c, image, signals, surfaces, contours);

    auto document = [&](std::int32_t threads) {
        // A new VectorImage for each call, so no curves from an earlier thread count can be taken
        // over.
        VectorImage vector(surfaces, &contours, image.getWidth(), image.getHeight());
        vector.fitCurves(c.absFit, c.relFit, 0.5f, signals, threads);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // returns a string.
        EXPECT_TRUE(vector.isComplete()) << c.name << ", " << threads << " threads";
        std::ostringstream out;
        EXPECT_TRUE(SVGWriter::write(vector, out, "x.svg", WriterOptions::classic())) << c.name;
        return out.str();
    };
    const std::string one = document(1);
    // Guards the comparison below, which two empty or nearly empty documents would pass too.
    ASSERT_GT(one.size(), 1000u) << c.name;
    for (const std::int32_t threads : {2, 8, 0}) EXPECT_EQ(document(threads), one) << c.name << ", " << threads << " threads";
}

// Neighbours found in bands, boundaries traced and contours fitted on one thread and on
// several: the same regions, surfaces, contours and document, byte for byte.
TEST_P(RealPicture, OneAndSeveralThreadsInEveryStageWriteTheSameDocument) {
    const PictureCase& c = GetParam();
    Image image;
    ASSERT_GT(image.load((std::string(QELV_TEST_DATA_DIR) + "/" + c.file).c_str()), 0) << c.file;
    // Rebuilds everything except the loaded image for each thread count, and hands the region and
    // contour counts back through its reference parameters.
    auto document = [&](std::int32_t threads, std::int32_t& regions, std::int32_t& contourCount) {
        StageSignals signals;
        SegmentationSettings settings{c.low, 150, 10};
        // Set separately, as the braces above give only the first three settings.
        settings.threads = threads;
        Segmenter segmenter(image, settings, nullptr);
        segmenter.segmentation(signals);
        regions = segmenter.simplify(signals);
        SegmentedImage segmented(image.getWidth(), image.getHeight(), regions);
        segmenter.getSegmentedImage(segmented);
        std::vector<std::unique_ptr<Surface>> surfaces;
        ContourList contours;
        ContourExtractor(segmented, surfaces, contours, threads).run(signals);
        contourCount = contours.size();
        VectorImage vector(surfaces, &contours, image.getWidth(), image.getHeight());
        vector.fitCurves(c.absFit, c.relFit, 0.5f, signals, threads);
        EXPECT_TRUE(vector.isComplete()) << c.name << ", " << threads << " threads";
        std::ostringstream out;
        EXPECT_TRUE(SVGWriter::write(vector, out, "x.svg", WriterOptions::classic())) << c.name;
        return out.str();
    };
    std::int32_t regions = 0, contourCount = 0;
    const std::string one = document(1, regions, contourCount);
    ASSERT_GT(one.size(), 1000u) << c.name;
    for (const std::int32_t threads : {2, 7, 16, 0}) {
        std::int32_t severalRegions = 0, severalContours = 0;
        // This call also fills the two counts, so it must come before the comparisons of them
        // below. Comparing the counts as well shows whether a differing document goes back to
        // segmentation or tracing.
        EXPECT_EQ(document(threads, severalRegions, severalContours), one) << c.name << ", " << threads << " threads";
        EXPECT_EQ(severalRegions, regions) << c.name << ", " << threads << " threads";
        EXPECT_EQ(severalContours, contourCount) << c.name << ", " << threads << " threads";
    }
}

// Nor on how many threads format the paths: the three ways of writing numbers and seams,
// the paths in batches on 2, 3 and 8 threads against one, byte for byte.
TEST_P(RealPicture, OneAndSeveralFormattingThreadsWriteTheSameDocument) {
    const PictureCase& c = GetParam();
    Image image;
    ASSERT_GT(image.load((std::string(QELV_TEST_DATA_DIR) + "/" + c.file).c_str()), 0) << c.file;
    StageSignals signals;
    std::vector<std::unique_ptr<Surface>> surfaces;
    ContourList contours;
    traceRegions(c, image, signals, surfaces, contours);
    VectorImage vector(surfaces, &contours, image.getWidth(), image.getHeight());
    // Fitted once for all options and thread counts; from here on only the writing varies.
    vector.fitCurves(c.absFit, c.relFit, 0.5f, signals);
    ASSERT_TRUE(vector.isComplete());

    // The list of options lives until the loop ends, so holding each element by reference is fine.
    for (const WriterOptions& options :
         {WriterOptions::classic(), WriterOptions::current(Seams::Sealed), WriterOptions::current(Seams::Exact)}) {
        auto document = [&](std::int32_t threads) {
            std::ostringstream out;
            EXPECT_TRUE(SVGWriter::write(vector, out, options, threads)) << c.name;
            return out.str();
        };
        const std::string one = document(1);
        ASSERT_GT(one.size(), 1000u) << c.name;
        std::ostringstream usual;
        // The overload that takes a name and no thread count must write the same bytes as the one
        // with an explicit single thread.
        ASSERT_TRUE(SVGWriter::write(vector, usual, "x.svg", options));
        EXPECT_EQ(usual.str(), one) << c.name;
        for (const std::int32_t threads : {2, 3, 8}) EXPECT_EQ(document(threads), one) << c.name << ", " << threads << " threads";
    }
}

// The rose and the text picture run twice with different settings, so the promises are checked on
// loose and tight fits of the same input. The logo is reached by a path leading out of the test
// data folder.
INSTANTIATE_TEST_SUITE_P(Pictures, RealPicture,
                         ::testing::Values(PictureCase{"rose_defaults", "rose.png", 30, 0.0f, 0.25f},
                                           PictureCase{"rose_tight", "rose.png", 12, 0.0f, 0.0f},
                                           PictureCase{"text_defaults", "text.png", 30, 0.0f, 0.25f},
                                           PictureCase{"text_loose", "text.png", 30, 2.0f, 1.0f},
                                           PictureCase{"logo_defaults", "../../examples/logo.png", 30, 0.0f, 0.25f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelv
