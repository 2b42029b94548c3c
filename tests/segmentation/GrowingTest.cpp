// Region growing: membership by distance to the seed colour, raster-order seeds, means,
// the region limit, branched regions, progress and cancellation.
#include <gtest/gtest.h>

#include <deque>

#include "SegmentationFixtures.h"

namespace qelv::test {
namespace {

struct GrowthCase {
    const char* name;
    std::vector<std::string> art;
    Palette palette;
    std::int16_t low;
    std::vector<std::string> labels;  // the grown labels
    std::vector<Rgb> means;           // per label 1..count; empty: not checked
};

const std::vector<GrowthCase> kGrowthCases = {
    {"single colour", {"AAA", "AAA"}, {{'A', {10, 20, 30}}}, 30, {"111", "111"}, {{10, 20, 30}}},
    {"distance exactly Lo squared stays apart", {"AB"}, {{'A', {0, 0, 0}}, {'B', {30, 0, 0}}}, 30, {"12"}, {}},
    {"distance just below Lo squared joins", {"AB"}, {{'A', {0, 0, 0}}, {'B', {29, 7, 3}}}, 30, {"11"}, {}},
    {"no chaining through the mean", {"ABC"}, {{'A', {0, 0, 0}}, {'B', {20, 0, 0}}, {'C', {40, 0, 0}}}, 30,
     {"112"}, {{10, 0, 0}, {40, 0, 0}}},
    {"negative threshold acts by its magnitude", {"ABC"},
     {{'A', {0, 0, 0}}, {'B', {20, 0, 0}}, {'C', {40, 0, 0}}}, -30, {"112"}, {{10, 0, 0}, {40, 0, 0}}},
    {"checkerboard: diagonals never join", {"ABAB", "BABA", "ABAB"},
     {{'A', {0, 0, 0}}, {'B', {255, 255, 255}}}, 30, {"1234", "5678", "9abc"}, {}},
    {"mean rounds halves upward", {"AB"}, {{'A', {10, 0, 0}}, {'B', {11, 0, 0}}}, 30, {"11"}, {{11, 0, 0}}},
    {"seeds in raster order, U shape is one region", {"ABA", "ABA", "AAA"},
     {{'A', {0, 0, 200}}, {'B', {200, 0, 0}}}, 30, {"121", "121", "111"}, {{0, 0, 200}, {200, 0, 0}}},
    {"threshold 0 makes every pixel a region", {"AA", "AA"}, {{'A', {5, 5, 5}}}, 0, {"12", "34"}, {}},
};

TEST(RegionGrowing, TableOfPictures) {
    for (const GrowthCase& c : kGrowthCases) {
        SCOPED_TRACE(c.name);
        const Image image = pictureFromArt(c.art, c.palette);
        StageSignals signals;
        Segmenter segmenter(image, {c.low, 150, 10}, &processLog());
        SegmenterProbe inspect(segmenter);
        const std::int32_t count = segmenter.segmentation(signals);
        EXPECT_EQ(joined(rawLabelArt(inspect, image.getWidth(), image.getHeight())), joined(c.labels));
        ASSERT_EQ(static_cast<std::size_t>(count) + 1, inspect.regions().size());
        std::uint32_t total = 0;
        for (std::int32_t k = 1; k <= count; ++k) total += inspect.regions()[k].area;
        EXPECT_EQ(total, static_cast<std::uint32_t>(image.getWidth() * image.getHeight()));
        for (std::size_t k = 0; k < c.means.size(); ++k) {
            const Region& region = inspect.regions()[k + 1];
            EXPECT_EQ(region.red, c.means[k].red) << "label " << k + 1;
            EXPECT_EQ(region.green, c.means[k].green) << "label " << k + 1;
            EXPECT_EQ(region.blue, c.means[k].blue) << "label " << k + 1;
        }
        const Region& placeholder = inspect.regions()[0];
        EXPECT_EQ(placeholder.area, 0u);
        EXPECT_TRUE(placeholder.neighbors.empty());
    }
}

struct LimitCase {
    const char* name;
    std::int32_t width, height;
};

// LowColorThreshold 0: one region per pixel until the limit stops the growing.
TEST(RegionGrowing, RegionLimitExactlyAndAbove) {
    for (const LimitCase c : {LimitCase{"exactly 65500 pixels", 655, 100}, LimitCase{"65501 pixels", 2113, 31},
                              LimitCase{"90000 pixels", 300, 300}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> black(static_cast<std::size_t>(c.width) * c.height * 3, 0);
        const Image image = pictureFromRgb(black, c.width, c.height);
        StageSignals signals;
        Segmenter segmenter(image, {0, 150, 10, kRegionLimit}, &processLog());
        SegmenterProbe inspect(segmenter);
        EXPECT_EQ(segmenter.segmentation(signals), 65500);
        const std::int32_t pixels = c.width * c.height;
        for (std::int32_t p = 0; p < pixels; ++p) {
            const qelv::Label expected = p < 65500 ? static_cast<qelv::Label>(p + 1) : 0;
            ASSERT_EQ(inspect.label(p), expected) << "pixel " << p;
        }
    }
}

// ----- a branched region whose growth front outruns 8 * (width + height) -----

// An H-tree of one-pixel lines whose leaves all lie at the same distance from its
// centre, fed by a stem from the top row: the growth front reaches every branch at once.
std::vector<std::uint8_t> hTreeMask(int size) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(size) * size, 0);
    auto line = [&](int x0, int y0, int x1, int y1) {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
            for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) mask[static_cast<std::size_t>(y) * size + x] = 1;
    };
    auto tree = [&](auto&& self, int cx, int cy, int span) -> void {
        if (span < 4) return;  // keeps a blank pixel between neighbouring branches
        const int h = span / 2;
        line(cx - h, cy, cx + h, cy);
        line(cx - h, cy - h, cx - h, cy + h);
        line(cx + h, cy - h, cx + h, cy + h);
        for (int dx : {-h, h})
            for (int dy : {-h, h}) self(self, cx + dx, cy + dy, h);
    };
    tree(tree, size / 2, size / 2, size / 2);
    line(size / 2, 0, size / 2, size / 2);
    return mask;
}

// Largest number of pixels waiting at once when growing the mask's region breadth first.
std::size_t largestFront(const std::vector<std::uint8_t>& mask, int size, int seed) {
    std::vector<std::uint8_t> seen(mask.size(), 0);
    std::deque<int> queue{seed};
    seen[seed] = 1;
    std::size_t largest = 1;
    while (!queue.empty()) {
        const int x = queue.front();
        queue.pop_front();
        for (int q : {x % size ? x - 1 : -1, x - size, (x + 1) % size ? x + 1 : -1, x + size})
            if (q >= 0 && q < size * size && mask[q] && !seen[q]) {
                seen[q] = 1;
                queue.push_back(q);
            }
        largest = std::max(largest, queue.size());
    }
    return largest;
}

TEST(RegionGrowing, BranchedRegionWithAFrontLongerThanTheFixedQueue) {
    const int size = 512;
    const auto mask = hTreeMask(size);
    const int seed = size / 2;  // the stem's top, the tree's first pixel in raster order
    ASSERT_GT(largestFront(mask, size, seed), static_cast<std::size_t>(8 * (size + size)));

    // Tree pixels alternate red 200 and 201, so the mean is a real average.
    std::vector<std::uint8_t> rgb(mask.size() * 3, 0);
    std::uint64_t treePixels = 0, redSum = 0;
    for (std::size_t p = 0; p < mask.size(); ++p)
        if (mask[p]) {
            rgb[p * 3] = static_cast<std::uint8_t>(200 + p % 2);
            ++treePixels;
            redSum += 200 + p % 2;
        }
    const Image image = pictureFromRgb(rgb, size, size);
    StageSignals signals;
    Segmenter segmenter(image, {30, 150, 10}, &processLog());
    SegmenterProbe inspect(segmenter);
    ASSERT_EQ(segmenter.segmentation(signals), 2);
    for (std::size_t p = 0; p < mask.size(); ++p)
        ASSERT_EQ(inspect.label(static_cast<std::int32_t>(p)), mask[p] ? 2 : 1) << "pixel " << p;
    EXPECT_EQ(inspect.regions()[2].area, treePixels);
    EXPECT_EQ(inspect.regions()[2].red, (redSum + treePixels / 2) / treePixels);
    EXPECT_EQ(inspect.regions()[1].area, mask.size() - treePixels);
}

// 255 on 17.2 million pixels sums beyond 32 bits; the mean is still 255.
TEST(RegionGrowing, MeanOfARegionBeyond32BitSums) {
    const int width = 4200, height = 4100;
    const std::vector<std::uint8_t> white(static_cast<std::size_t>(width) * height * 3, 255);
    const Image image = pictureFromRgb(white, width, height);
    StageSignals signals;
    Segmenter segmenter(image, {30, 150, 10}, &processLog());
    SegmenterProbe inspect(segmenter);
    ASSERT_EQ(segmenter.segmentation(signals), 1);
    const Region& region = inspect.regions()[1];
    EXPECT_EQ(region.area, static_cast<std::uint32_t>(width * height));
    EXPECT_EQ(region.red, 255);
    EXPECT_EQ(region.green, 255);
    EXPECT_EQ(region.blue, 255);
}

// ----- progress and cancellation -----

const std::vector<std::string> kStripes = {"ABCDE", "ABCDE"};
const Palette kStripeColours = {{'A', {0, 0, 0}},   {'B', {100, 0, 0}}, {'C', {200, 0, 0}},
                                {'D', {0, 100, 0}}, {'E', {0, 200, 0}}};

TEST(RegionGrowing, ProgressIsEachSeedOverThePixelCount) {
    const Image image = pictureFromArt(kStripes, kStripeColours);
    StageSignals signals;
    ProgressRecorder recorder;
    recorder.attach(signals);
    Segmenter segmenter(image, {30, 150, 10}, &processLog());
    ASSERT_EQ(segmenter.segmentation(signals), 5);
    const std::vector<float> seeds = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f};  // seeds 0..4 of 10 pixels
    EXPECT_EQ(recorder.values, seeds);
}

struct CancelCase {
    const char* name;
    bool beforeTheCall;
    long cancelAtReport;
    std::int32_t expectedCount;
    std::vector<std::string> labels;
};

TEST(RegionGrowing, CancellationEndsTheLoopAfterTheCurrentRegion) {
    for (const CancelCase& c : {CancelCase{"cancel before the call", true, -1, 1, {"1....", "1...."}},
                                CancelCase{"cancel at the third region", false, 2, 3, {"123..", "123.."}}}) {
        SCOPED_TRACE(c.name);
        const Image image = pictureFromArt(kStripes, kStripeColours);
        StageSignals signals;
        ProgressRecorder recorder;
        recorder.cancelAt = c.cancelAtReport;
        recorder.attach(signals);
        if (c.beforeTheCall) signals.requestCancel();
        Segmenter segmenter(image, {30, 150, 10}, &processLog());
        SegmenterProbe inspect(segmenter);
        EXPECT_EQ(segmenter.segmentation(signals), c.expectedCount);
        EXPECT_EQ(joined(rawLabelArt(inspect, 5, 2)), joined(c.labels));
    }
}

}  // namespace
}  // namespace qelv::test
