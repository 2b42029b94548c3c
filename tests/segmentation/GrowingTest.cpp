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
        // Label 0 stands for no region: it touches none.
        inspect.findConnections(signals);
        EXPECT_TRUE(inspect.neighbors(0).empty());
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

// ----- against a plain breadth-first grower -----

// The rules written as directly as possible: seeds in raster order, each region the
// breadth-first closure of its seed over unlabelled pixels closer than Lo to the seed.
struct PlainGrowth {
    std::vector<Label> labels;
    std::vector<std::uint64_t> areas, redSums, greenSums, blueSums;  // per label, entry 0 unused
};

PlainGrowth growPlainly(const std::vector<std::uint8_t>& rgb, int width, int height, int low) {
    const int count = width * height;
    PlainGrowth g{std::vector<Label>(static_cast<std::size_t>(count), 0), {0}, {0}, {0}, {0}};
    auto colour = [&](int p, int c) { return int{rgb[static_cast<std::size_t>(p) * 3 + c]}; };
    for (int seed = 0; seed < count; ++seed) {
        if (g.labels[seed] != 0) continue;
        const auto label = static_cast<Label>(g.areas.size());
        g.areas.push_back(0);
        g.redSums.push_back(0);
        g.greenSums.push_back(0);
        g.blueSums.push_back(0);
        std::deque<int> queue{seed};
        g.labels[seed] = label;
        while (!queue.empty()) {
            const int x = queue.front();
            queue.pop_front();
            ++g.areas[label];
            g.redSums[label] += colour(x, 0);
            g.greenSums[label] += colour(x, 1);
            g.blueSums[label] += colour(x, 2);
            for (int q : {x % width ? x - 1 : -1, x - width, (x + 1) % width ? x + 1 : -1, x + width < count ? x + width : -1}) {
                if (q < 0 || g.labels[q] != 0) continue;
                int d = 0;
                for (int c = 0; c < 3; ++c) d += (colour(q, c) - colour(seed, c)) * (colour(q, c) - colour(seed, c));
                if (d < low * low) {
                    g.labels[q] = label;
                    queue.push_back(q);
                }
            }
        }
    }
    return g;
}

// Pictures whose regions wind, branch, enclose each other and touch the borders: cells,
// a comb and rings of four colours, with noise, in several sizes including one pixel,
// one row and one column, at several thresholds. Labels, areas and means must be the plain grower's.
TEST(RegionGrowing, SameRegionsAsAPlainBreadthFirstGrower) {
    struct Shape { int width, height; };
    std::uint32_t random = 12345;
    auto next = [&] {
        random = random * 1103515245u + 12345u;
        return random >> 16;
    };
    // Base colour index (0..3) of pixel (x, y) for each layout.
    struct Layout {
        const char* name;
        std::uint32_t (*colour)(int x, int y, std::uint32_t noise);
    };
    const Layout layouts[] = {
        {"cells", [](int x, int y, std::uint32_t noise) { return (static_cast<std::uint32_t>(x / 5) * 7919u + static_cast<std::uint32_t>(y / 4) * 104729u + noise % 3) % 4; }},
        // Teeth hanging from a bar at the bottom: each tooth is reached from below.
        {"comb", [](int x, int y, std::uint32_t) { return (x % 5 < 2 || y % 40 > 35) ? 0u : 1u + static_cast<std::uint32_t>(x / 5) % 3; }},
        // Rings around the centre: U-shaped regions that grow upward again.
        {"rings", [](int x, int y, std::uint32_t) { return static_cast<std::uint32_t>(((x - 50) * (x - 50) + (y - 40) * (y - 40)) / 90) % 4; }},
    };
    for (const Layout& layout : layouts)
    for (const Shape shape : {Shape{1, 1}, Shape{1, 57}, Shape{61, 1}, Shape{23, 19}, Shape{97, 83}, Shape{200, 150}}) {
        for (const int low : {0, 12, 30, 70}) {
            const int count = shape.width * shape.height;
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(count) * 3);
            // Four base colours, dithered by up to 20 per channel.
            for (int p = 0; p < count; ++p) {
                const std::uint32_t base = layout.colour(p % shape.width, p / shape.width, next());
                for (int c = 0; c < 3; ++c)
                    rgb[static_cast<std::size_t>(p) * 3 + c] = static_cast<std::uint8_t>(base * 60 + c * 10 + next() % 21);
            }
            const std::string name = std::string(layout.name) + " " + std::to_string(shape.width) + "x" +
                                     std::to_string(shape.height) + ", Lo " + std::to_string(low);
            const PlainGrowth expected = growPlainly(rgb, shape.width, shape.height, low);
            const Image image = pictureFromRgb(rgb, shape.width, shape.height);
            StageSignals signals;
            Segmenter segmenter(image, {static_cast<std::int16_t>(low), 150, 10}, nullptr);
            SegmenterProbe inspect(segmenter);
            ASSERT_EQ(segmenter.segmentation(signals), static_cast<std::int32_t>(expected.areas.size() - 1)) << name;
            for (int p = 0; p < count; ++p) ASSERT_EQ(inspect.label(p), expected.labels[p]) << name << ": pixel " << p;
            for (std::size_t k = 1; k < expected.areas.size(); ++k) {
                const Region& region = inspect.regions()[k];
                const std::uint64_t n = expected.areas[k];
                ASSERT_EQ(region.area, n) << name << ": region " << k;
                ASSERT_EQ(region.red, (expected.redSums[k] + n / 2) / n) << name << ": region " << k;
                ASSERT_EQ(region.green, (expected.greenSums[k] + n / 2) / n) << name << ": region " << k;
                ASSERT_EQ(region.blue, (expected.blueSums[k] + n / 2) / n) << name << ": region " << k;
            }
        }
    }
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
