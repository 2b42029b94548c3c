// The extractor on small label maps: exact contours and references, the loop invariants,
// progress, cancellation and malformed or empty maps.
#include <gtest/gtest.h>

#include "ContourTestSupport.h"

namespace qelv::test {
namespace {

using Refs = std::vector<std::pair<std::uint32_t, int>>;

struct ExactCase {
    const char* name;
    Art art;
    std::vector<Points> contours;  // the list, in order
    std::vector<Refs> surfaces;    // (position, forward) of each surface
};

std::ostream& operator<<(std::ostream& out, const ExactCase& c) { return out << c.name; }

class ExactExtraction : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactExtraction, StoresTheseContoursAndReferences) {
    const ExactCase& c = GetParam();
    auto run = extract(c.art);
    ASSERT_EQ(run->contours->size(), static_cast<std::int32_t>(c.contours.size())) << c.name;
    for (std::size_t i = 0; i < c.contours.size(); ++i)
        EXPECT_EQ(describe(run->contourPoints(static_cast<std::uint32_t>(i + 1))), describe(c.contours[i]))
            << c.name << ", contour " << i + 1;
    ASSERT_EQ(run->surfaces.size(), c.surfaces.size()) << c.name;
    for (std::size_t k = 0; k < c.surfaces.size(); ++k) {
        EXPECT_EQ(run->refs(k), c.surfaces[k]) << c.name << ", surface " << k;
        EXPECT_EQ(run->surfaces[k]->color(), colorOfLabel(static_cast<std::uint32_t>(k + 1))) << c.name << ", surface " << k;
    }
    EXPECT_TRUE(checkInvariants(*run)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ExactExtraction,
    ::testing::Values(
        // The top-right corner of the only pixel is an image corner: the trace starts there.
        ExactCase{"SinglePixel",
                  {"A"},
                  {{{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}, {{0, 0}, {1, 0}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}}},
        ExactCase{"TwoPixelsSideBySide",
                  {"AB"},
                  {{{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}, {{0, 0}, {1, 0}},
                   {{2, 0}, {2, 1}}, {{2, 1}, {1, 1}}, {{1, 0}, {2, 0}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {{5, 1}, {6, 1}, {1, 0}, {7, 1}}}},
        // The centre's boundary has no node: one closed contour from the top-left corner
        // of its pixel; the hole is not part of the outer surface.
        ExactCase{"CentrePixel",
                  {"AAA", "ABA", "AAA"},
                  {{{3, 0}, {3, 1}, {3, 2}, {3, 3}}, {{3, 3}, {2, 3}, {1, 3}, {0, 3}},
                   {{0, 3}, {0, 2}, {0, 1}, {0, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
                   {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {{5, 1}}}},
        // The column between A and B is stored once; B, traced later, runs it upwards.
        ExactCase{"SharedColumn",
                  {"AAB", "AAB"},
                  {{{2, 0}, {2, 1}, {2, 2}}, {{2, 2}, {1, 2}, {0, 2}}, {{0, 2}, {0, 1}, {0, 0}},
                   {{0, 0}, {1, 0}, {2, 0}}, {{3, 0}, {3, 1}, {3, 2}}, {{3, 2}, {2, 2}}, {{2, 0}, {3, 0}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {{5, 1}, {6, 1}, {1, 0}, {7, 1}}}},
        // A and D touch only at the centre corner (a node of four labels): they share no
        // contour, each shares two with B and C.
        ExactCase{"DiagonalContact",
                  {"AB", "CD"},
                  {{{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}, {{0, 0}, {1, 0}},
                   {{2, 0}, {2, 1}}, {{2, 1}, {1, 1}}, {{1, 0}, {2, 0}},
                   {{1, 1}, {1, 2}}, {{1, 2}, {0, 2}}, {{0, 2}, {0, 1}},
                   {{2, 1}, {2, 2}}, {{2, 2}, {1, 2}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}},
                   {{5, 1}, {6, 1}, {1, 0}, {7, 1}},
                   {{8, 1}, {9, 1}, {10, 1}, {2, 0}},
                   {{11, 1}, {12, 1}, {8, 0}, {6, 0}}}},
        // Each diagonal holds one label, so the centre is a node; the second pixel of
        // each label is not 4-connected to its first and gets no outline.
        ExactCase{"TwoDiagonals",
                  {"AB", "BA"},
                  {{{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}, {{0, 0}, {1, 0}},
                   {{2, 0}, {2, 1}}, {{2, 1}, {1, 1}}, {{1, 0}, {2, 0}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {{5, 1}, {6, 1}, {1, 0}, {7, 1}}}},
        // The right-hand A is a second component of label 1: nothing outlines it, so
        // no contour reaches x = 3.
        ExactCase{"LabelInTwoPieces",
                  {"ABA"},
                  {{{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}, {{0, 0}, {1, 0}},
                   {{2, 0}, {2, 1}}, {{2, 1}, {1, 1}}, {{1, 0}, {2, 0}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {{5, 1}, {6, 1}, {1, 0}, {7, 1}}}},
        // Two regions in one hole: they cut each other's loops at the two corners where
        // three labels meet; the ring's surface is just the picture's four sides.
        ExactCase{"TwoRegionsInOneHole",
                  {"AAAA", "ABCA", "AAAA"},
                  {{{4, 0}, {4, 1}, {4, 2}, {4, 3}}, {{4, 3}, {3, 3}, {2, 3}, {1, 3}, {0, 3}},
                   {{0, 3}, {0, 2}, {0, 1}, {0, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
                   {{2, 1}, {2, 2}}, {{2, 2}, {1, 2}, {1, 1}, {2, 1}},
                   {{2, 1}, {3, 1}, {3, 2}, {2, 2}}},
                  {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {{5, 1}, {6, 1}}, {{5, 0}, {7, 1}}}}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// Maps for the invariants alone: holes, enclosed regions, diagonal touches of a region
// with itself, spirals and borders.
struct NamedArt {
    const char* name;
    Art art;
};

std::ostream& operator<<(std::ostream& out, const NamedArt& c) { return out << c.name; }

class ExtractionInvariants : public ::testing::TestWithParam<NamedArt> {};

TEST_P(ExtractionInvariants, LoopsCloseClockwiseAndContoursAreShared) {
    const NamedArt& c = GetParam();
    auto run = extract(c.art);
    EXPECT_TRUE(checkInvariants(*run)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ExtractionInvariants,
    ::testing::Values(NamedArt{"Ring", {"AAAAA", "ABBBA", "ABCBA", "ABBBA", "AAAAA"}},
                      NamedArt{"SelfTouchingDiagonally", {"AAB", "ABA", "AAA"}},
                      NamedArt{"HoleOpenAtACorner", {"AAAA", "ABBA", "ABBA", "AAAB"}},
                      NamedArt{"Spiral", {"AAAAAA", "BBBBBA", "BAAABA", "BABBBA", "BAAAAA", "BBBBBB"}},
                      NamedArt{"Stripes", {"ABABAB", "ABABAB", "ABABAB"}},
                      NamedArt{"Checkers", {"ABAB", "BABA", "ABAB"}},
                      NamedArt{"TallColumn", {"A", "B", "B", "A", "C"}},
                      NamedArt{"EnclosedTouchingHoleCorner", {"AAAAA", "ABACA", "AAAAA", "ADDDA", "AAAAA"}}),
    [](const ::testing::TestParamInfo<NamedArt>& info) { return std::string(info.param.name); });

// A region enclosed by exactly one other region has one reference, a closed contour that
// no other surface uses, and comes after the region around it.
TEST(ContourExtractor, EnclosedRegionHasOneUnsharedLoop) {
    auto run = extract(Art{"AAAAA", "AABBA", "ABBBA", "AAAAA"});
    ASSERT_EQ(run->surfaces.size(), 2u);
    ASSERT_EQ(run->surfaces[1]->contourCount(), 1);
    const std::uint32_t position = run->surfaces[1]->contourAt(0);
    EXPECT_EQ(run->surfaces[1]->isForward(0), 1);
    const Points loop = run->contourPoints(position);
    EXPECT_EQ(describe(loop), "(2,1)->(3,1)->(4,1)->(4,2)->(4,3)->(3,3)->(2,3)->(1,3)->(1,2)->(2,2)->(2,1)");
    for (std::int32_t i = 0; i < run->surfaces[0]->contourCount(); ++i)
        EXPECT_NE(run->surfaces[0]->contourAt(i), position);
    EXPECT_TRUE(checkInvariants(*run));
}

// Labels in the upper half of the 16-bit range behave like small ones: the same map with
// labels 1, 2, 3 gives the same list and references, only the colours differ.
TEST(ContourExtractor, LabelsFrom32768UpAreTracedLikeAnyOther) {
    const Art art{"AAB", "CAB", "CCB"};
    const std::map<char, qelv::Label> large{{'A', 40000}, {'B', 32768}, {'C', 65535}};
    std::vector<qelv::Label> labels;
    for (const std::string& row : art)
        for (char c : row) labels.push_back(large.at(c));
    auto bigRun = extract(imageFromLabels(3, 3, labels, 65535));
    auto smallRun = extract(art);

    ASSERT_EQ(bigRun->surfaces.size(), 3u);
    ASSERT_EQ(bigRun->contours->size(), smallRun->contours->size());
    for (std::int32_t i = 0; i < smallRun->contours->size(); ++i)
        EXPECT_EQ(describe(pointsOf(bigRun->contours->at(i))), describe(pointsOf(smallRun->contours->at(i)))) << "contour " << i + 1;
    const qelv::Label firstSeen[3] = {40000, 32768, 65535};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(bigRun->refs(k), smallRun->refs(k)) << "surface " << k;
        EXPECT_EQ(bigRun->surfaces[k]->color(), colorOfLabel(firstSeen[k])) << "surface " << k;
    }
    EXPECT_TRUE(checkInvariants(*bigRun));
}

// The whole 16-bit range in use: 255 x 257 pixels, each its own label 1..65535. Every
// corner is a node, so every crack is a contour of its own, and each surface has four.
TEST(ContourExtractor, EveryLabelOfTheSixteenBitRange) {
    const std::int32_t width = 255;
    const std::int32_t height = 257;
    std::vector<qelv::Label> labels(static_cast<std::size_t>(width) * height);
    for (std::size_t p = 0; p < labels.size(); ++p) labels[p] = static_cast<qelv::Label>(p + 1);
    auto run = std::make_unique<Extraction>(imageFromLabels(width, height, labels, 65535));
    run->run();
    ASSERT_EQ(run->surfaces.size(), 65535u);
    EXPECT_EQ(run->contours->size(), width * (height + 1) + (width + 1) * height);
    for (std::size_t k = 0; k < run->surfaces.size(); ++k) ASSERT_EQ(run->surfaces[k]->contourCount(), 4) << "surface " << k;
    EXPECT_EQ(run->surfaces.back()->color(), colorOfLabel(65535));
    EXPECT_FLOAT_EQ(run->signals.progress(), 65534.0f / 65535.0f);
    EXPECT_TRUE(checkInvariants(*run));
}

// A label above the image's region count has no colour entry: its pixels get no surface
// and the flag table is never indexed with it. They still bound the other regions.
TEST(ContourExtractor, LabelsAboveTheRegionCountGetNoSurface) {
    auto run = extract(imageFromLabels(3, 1, {1, 1, 9}, 1));
    ASSERT_EQ(run->surfaces.size(), 1u);
    EXPECT_EQ(run->refs(0), (Refs{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(describe(run->contourPoints(1)), "(2,0)->(2,1)");
    EXPECT_EQ(describe(run->contourPoints(4)), "(0,0)->(1,0)->(2,0)");
    EXPECT_TRUE(checkInvariants(*run));
}

struct ProgressLog {
    std::vector<float> fractions;
    int cancelAt = -1;  // report index after which cancel is requested, -1 for never
    StageSignals* signals = nullptr;
    static void observe(float fraction, void* context) {
        auto* self = static_cast<ProgressLog*>(context);
        self->fractions.push_back(fraction);
        if (static_cast<int>(self->fractions.size()) - 1 == self->cancelAt) self->signals->requestCancel();
    }
};

// Progress is stored once per region over the labels actually found (3 here, not the
// image's count of 10): 0 after the first region, (n - 1) / n after the last.
TEST(ContourExtractor, ReportsProgressOncePerRegion) {
    auto run = std::make_unique<Extraction>(imageFromLabels(3, 1, {1, 2, 3}, 10));
    ProgressLog log;
    run->signals.setObserver(&ProgressLog::observe, &log);
    run->run();
    EXPECT_EQ(log.fractions, (std::vector<float>{0.0f, 1.0f / 3.0f, 2.0f / 3.0f}));
    EXPECT_EQ(run->surfaces.size(), 3u);
}

struct CancelCase {
    const char* name;
    bool setBeforeRun;
    int cancelAfterReport;
    std::size_t expectedSurfaces;
    float expectedProgress;
};

std::ostream& operator<<(std::ostream& out, const CancelCase& c) { return out << c.name; }

class ExtractionCancel : public ::testing::TestWithParam<CancelCase> {};

// The cancel flag is read after each region's surface is appended and its progress
// stored; the surfaces and contours made so far stay and are a prefix of a full run.
TEST_P(ExtractionCancel, StopsAfterTheRegionInProgress) {
    const CancelCase& c = GetParam();
    const Art art{"AABB", "CCDD", "EEFF"};
    auto full = extract(art);
    ASSERT_EQ(full->surfaces.size(), 6u);

    auto run = std::make_unique<Extraction>(imageFromArt(art));
    ProgressLog log;
    log.signals = &run->signals;
    log.cancelAt = c.cancelAfterReport;
    run->signals.setObserver(&ProgressLog::observe, &log);
    if (c.setBeforeRun) run->signals.requestCancel();
    run->run();

    ASSERT_EQ(run->surfaces.size(), c.expectedSurfaces) << c.name;
    EXPECT_EQ(log.fractions.size(), c.expectedSurfaces) << c.name;
    EXPECT_FLOAT_EQ(run->signals.progress(), c.expectedProgress) << c.name;
    std::uint32_t highest = 0;
    for (std::size_t k = 0; k < c.expectedSurfaces; ++k) {
        EXPECT_EQ(run->refs(k), full->refs(k)) << c.name << ", surface " << k;
        for (auto [position, forward] : run->refs(k)) highest = std::max(highest, position);
    }
    ASSERT_EQ(run->contours->size(), static_cast<std::int32_t>(highest)) << c.name;
    for (std::int32_t i = 0; i < run->contours->size(); ++i)
        EXPECT_EQ(describe(pointsOf(run->contours->at(i))), describe(pointsOf(full->contours->at(i)))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Runs, ExtractionCancel,
                         ::testing::Values(CancelCase{"AlreadySetAtStart", true, -1, 1, 0.0f},
                                           CancelCase{"AfterSecondRegion", false, 1, 2, 1.0f / 6.0f},
                                           CancelCase{"AfterFifthRegion", false, 4, 5, 4.0f / 6.0f},
                                           CancelCase{"AfterLastRegion", false, 5, 6, 5.0f / 6.0f}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// On several threads the cancel points are those of one: a map of 4096 one-pixel regions
// (boundaries traced far ahead of the ones stored), cancelled before the run, after the
// first region, inside the first piece of regions and deep into the run.
TEST(ContourExtractor, ACancelOnSeveralThreadsStopsWhereOneThreadStops) {
    const std::int32_t side = 64;
    std::vector<qelv::Label> labels(static_cast<std::size_t>(side) * side);
    for (std::size_t p = 0; p < labels.size(); ++p) labels[p] = static_cast<qelv::Label>(p + 1);
    auto full = std::make_unique<Extraction>(imageFromLabels(side, side, labels, side * side));
    full->threads = 1;
    full->run();
    for (const std::int32_t threads : {1, 3, 8}) {
        for (const int cancelAfterReport : {-1, 0, 40, 3000}) {
            const std::string where = std::to_string(threads) + " threads, cancel after report " + std::to_string(cancelAfterReport);
            auto run = std::make_unique<Extraction>(imageFromLabels(side, side, labels, side * side));
            run->threads = threads;
            ProgressLog log;
            log.signals = &run->signals;
            log.cancelAt = cancelAfterReport;
            run->signals.setObserver(&ProgressLog::observe, &log);
            if (cancelAfterReport < 0) run->signals.requestCancel();
            run->run();
            const std::size_t expected = cancelAfterReport < 0 ? 1 : static_cast<std::size_t>(cancelAfterReport) + 1;
            ASSERT_EQ(run->surfaces.size(), expected) << where;
            ASSERT_EQ(log.fractions.size(), expected) << where;
            for (std::size_t k = 0; k < expected; ++k) {
                EXPECT_EQ(log.fractions[k], static_cast<float>(k) / static_cast<float>(side * side)) << where;
                ASSERT_EQ(run->refs(k), full->refs(k)) << where << ", surface " << k;
            }
            std::uint32_t highest = 0;
            for (std::size_t k = 0; k < expected; ++k)
                for (auto [position, forward] : run->refs(k)) highest = std::max(highest, position);
            ASSERT_EQ(run->contours->size(), static_cast<std::int32_t>(highest)) << where;
        }
    }
}

// No pixel, no region: no surface, no contour, and the progress is not touched.
TEST(ContourExtractor, EmptyMapLeavesEverythingAlone) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{0, 0}, {0, 3}, {4, 0}};
    for (auto [width, height] : sizes) {
        auto run = std::make_unique<Extraction>(std::make_unique<SegmentedImage>(width, height, 0));
        run->signals.report(0.75f);
        ProgressLog log;
        run->signals.setObserver(&ProgressLog::observe, &log);
        run->run();
        EXPECT_TRUE(run->surfaces.empty()) << width << "x" << height;
        EXPECT_EQ(run->contours->size(), 0) << width << "x" << height;
        EXPECT_TRUE(log.fractions.empty()) << width << "x" << height;
        EXPECT_EQ(run->signals.progress(), 0.75f) << width << "x" << height;
    }
}

// Surfaces already in the array stay; the run appends after them.
TEST(ContourExtractor, AppendsToTheSurfacesGiven) {
    auto run = std::make_unique<Extraction>(imageFromArt({"AB"}));
    run->surfaces.push_back(std::make_unique<Surface>(0x123456u));
    run->run();
    ASSERT_EQ(run->surfaces.size(), 3u);
    EXPECT_EQ(run->surfaces[0]->color(), 0x123456u);
    EXPECT_EQ(run->surfaces[0]->contourCount(), 0);
    EXPECT_EQ(run->surfaces[2]->color(), colorOfLabel(2));
}

}  // namespace
}  // namespace qelv::test
