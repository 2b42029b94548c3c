// Neighbour lists and merge passes: the size-dependent bound, ties, chains across
// passes, the trace, progress and cancellation, and agreement with a plain
// straight-line version of the merge rules on real and random pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "SegmentationFixtures.h"

namespace qelv::test {
namespace {

// ----- merge decisions on drawn pictures -----

struct MergeCase {
    // One drawn picture and what must come out of it: each letter of art is a pixel coloured
    // through palette, and labels draws the expected regions in the same layout.
    const char* name;
    std::vector<std::string> art;
    Palette palette;
    Thresholds thresholds;
    std::vector<std::string> labels;  // after renumbering
    std::vector<Rgb> colours;         // per final label; empty: not checked
};

// Region X (label 1, area a) in the top row next to a large black region Y: X alone
// decides, by the bound of its own area, since Y absorbs only below Lo².
MergeCase boundCase(const char* name, int area, Rgb colour, bool merges, Thresholds t = {}) {
    // The picture is 12 x 3, so X and Y share 36 pixels. Without a merge X keeps label 1 as the
    // first region in raster order and Y gets 2; with one, everything is 1.
    std::vector<std::string> art(3, std::string(12, 'Y'));
    std::vector<std::string> labels(3, std::string(12, merges ? '1' : '2'));
    // X fills the top row from the left: area 10 covers columns 0 to 9. An area above 12 would
    // wrap into the next row, and one above 36 would run past the picture.
    for (int k = 0; k < area; ++k) {
        art[k / 12][k % 12] = 'X';
        labels[k / 12][k % 12] = '1';
    }
    // The colour of X is also its distance vector, because Y is black: {30, 1, 7} lies at 900 + 1
    // + 49 = 950.
    return {name, art, {{'X', colour}, {'Y', {0, 0, 0}}}, t, labels, {}};
}

std::vector<MergeCase> mergeCases() {
    // Hi² is 100 here, under Lo² = 900, so the size-dependent bound drops out and a distance below
    // Lo² is the sole reason to merge.
    const Thresholds hiBelowLo{30, 10, 10};
    // Lo 1 grows only identical colours; with this minimum area T(A) is 400 up to A = 75.
    const Thresholds flat{1, 20, 30000};
    // With Lo 30, Hi 150 and minimum area 10 the bound is T(A) = 22500 - A * 21600 / 10: 20340 for
    // one pixel, 11700 for five, 3060 for nine, and 900, which is Lo², for ten. A distance must be
    // below it, so 141² + 13² + 17² = 20339 merges and 140² + 8² + 26² = 20340 does not.
    return {
        boundCase("one pixel absorbs at T(1) - 1 = 20339", 1, {141, 13, 17}, true),
        boundCase("one pixel keeps apart at T(1) = 20340", 1, {140, 8, 26}, false),
        boundCase("five pixels absorb at T(5) - 1 = 11699", 5, {107, 5, 15}, true),
        boundCase("five pixels keep apart at T(5) = 11700", 5, {108, 0, 6}, false),
        boundCase("nine pixels absorb at T(9) - 1 = 3059", 9, {55, 3, 5}, true),
        boundCase("nine pixels keep apart at T(9) = 3060", 9, {54, 0, 12}, false),
        boundCase("nine pixels absorb at 950", 9, {30, 1, 7}, true),
        boundCase("ten pixels keep apart at 950", 10, {30, 1, 7}, false),
        boundCase("ten pixels keep apart at Lo squared", 10, {30, 0, 0}, false),
        boundCase("Hi below Lo: one pixel keeps apart at 20339", 1, {141, 13, 17}, false, hiBelowLo),
        {"one pixel absorbs a large neighbour and gives its weighted colour",
         {"XYYYYYYYYYYY", "YYYYYYYYYYYY", "YYYYYYYYYYYY"},
         {{'X', {141, 13, 17}}, {'Y', {0, 0, 0}}},
         {},
         {"111111111111", "111111111111", "111111111111"},
         {{4, 0, 0}}},  // 141 / 36 = 3.9, 13 / 36 and 17 / 36 below a half
        {"Hi below Lo: means closer than Lo merge",
         {"ABBBBC"},
         {{'A', {0, 0, 0}}, {'B', {29, 0, 0}}, {'C', {30, 0, 0}}},
         hiBelowLo,
         {"111111"},
         {{24, 0, 0}}},  // region {0, 29 x 4} has mean 23; (5 * 23 + 30) / 6 = 24.2
        {"enclosing region absorbs the enclosed one",
         {"ABBBB", "BBBBB", "BBCBB", "BBBBB", "BBBBB"},
         {{'A', {0, 0, 0}}, {'B', {29, 0, 0}}, {'C', {40, 0, 0}}},
         {},
         {"11111", "11111", "11111", "11111", "11111"},
         {{28, 0, 0}}},  // mean 667 / 24 = 27.8 -> 28; (24 * 28 + 40) / 25 = 28.5 -> 28
        {"tie goes to the neighbour listed first (right before down)",
         {"XPPPPP", "QQQPPP", "QQQPPP", "QQQQQQ"},
         {{'X', {0, 0, 0}}, {'P', {100, 0, 0}}, {'Q', {0, 100, 0}}},
         {},
         {"111111", "222111", "222111", "222222"},
         {{92, 0, 0}, {0, 100, 0}}},
        {"tie goes to the neighbour listed first, colours swapped",
         {"XPPPPP", "QQQPPP", "QQQPPP", "QQQQQQ"},
         {{'X', {0, 0, 0}}, {'P', {0, 100, 0}}, {'Q', {100, 0, 0}}},
         {},
         {"111111", "222111", "222111", "222222"},
         {{0, 92, 0}, {100, 0, 0}}},
        {"chain across passes: 5 into 3, then 3 into 2",
         {"AABBCCDD", "AABBCEDD"},
         {{'A', {0, 0, 0}}, {'B', {77, 0, 0}}, {'C', {100, 0, 0}}, {'D', {150, 0, 0}}, {'E', {85, 0, 0}}},
         flat,
         {"11222233", "11222233"},
         {{0, 0, 0}, {87, 0, 0}, {150, 0, 0}}},
        {"single colour: nothing to merge", {"AAAA", "AAAA"}, {{'A', {1, 2, 3}}}, {}, {"1111", "1111"}, {{1, 2, 3}}},
    };
}

// Finds a case by the start of its name, so renaming a case can break the tests that look it up.
// The first match wins, and it is returned by value because the list lives only as long as the
// loop.
MergeCase caseNamed(const std::string& prefix) {
    for (const MergeCase& c : mergeCases())
        if (std::string(c.name).rfind(prefix, 0) == 0) return c;
    // This marks the test as failed but does not stop it; the caller goes on with an empty case.
    ADD_FAILURE() << "no case " << prefix;
    return {};
}

// Each picture goes through growing, merging and renumbering; the drawn labels, the region count
// and, where given, the packed colours are compared.
TEST(Merging, TableOfDecisions) {
    for (const MergeCase& c : mergeCases()) {
        SCOPED_TRACE(c.name);
        const FullRun run = segmentFully(pictureFromArt(c.art, c.palette), c.thresholds);
        EXPECT_EQ(joined(labelArt(*run.result)), joined(c.labels));
        const std::string labels = joined(c.labels);
        // Final labels run from 1 without gaps, so the region count must be the highest label
        // drawn. The last character of the joined text is left out of the search.
        EXPECT_EQ(labelChar(static_cast<qelv::Label>(run.merged)), *std::max_element(labels.begin(), labels.end() - 1));
        // Entry k of the colours belongs to label k + 1, since label 0 stands for no region.
        for (std::size_t k = 0; k < c.colours.size(); ++k)
            EXPECT_EQ(run.result->getRegionColor(static_cast<qelv::Label>(k + 1)),
                      SegmentedImage::packColor(c.colours[k].red, c.colours[k].green, c.colours[k].blue))
                << "label " << k + 1;
    }
}

// Follows the chain picture through the passes. In the first, region 3 (red 100, 3 pixels) absorbs
// region 5 (red 85) at 225 and becomes red 96. Only then is region 2 (red 77) within reach, at 19²
// = 361 instead of 23² = 529 against a bound of 400, so it absorbs region 3 in the second pass.
TEST(Merging, ChainOfAbsorptionsLeavesEveryPixelWithTheLastAbsorber) {
    const MergeCase chain = caseNamed("chain");
    const Image image = pictureFromArt(chain.art, chain.palette);
    StageSignals signals;
    Segmenter segmenter(image, {chain.thresholds.low, chain.thresholds.high, chain.thresholds.minimumArea}, &processLog());
    SegmenterProbe inspect(segmenter);
    ASSERT_EQ(segmenter.segmentation(signals), 5);
    EXPECT_EQ(segmenter.simplify(signals), 3);
    // The pixels carry the grown labels of the survivors, so 3 is missing and 4 is still 4. The
    // numbering without gaps seen in the table of cases is made later than simplify.
    EXPECT_EQ(joined(rawLabelArt(inspect, 8, 2)), joined({"11222244", "11222244"}));
    // Region 5 was absorbed by 3, and 3 by 2. After simplify the entry names the end of that
    // chain, not the first absorber.
    EXPECT_EQ(inspect.regmarking(5), 2);
    EXPECT_EQ(inspect.regmarking(3), 2);
    // A region that was not absorbed is marked with its own label.
    EXPECT_EQ(inspect.regmarking(4), 4);
    // 4 pixels of its own, 3 from region 3 and 1 from region 5.
    EXPECT_EQ(inspect.regions()[2].area, 8u);
}

// A region of 198842 pixels next to one at distance 1000: A * (Hi² - Lo²) wraps in 32
// bits to 19904, which would give T = 20510 and a merge; exactly, T is far below Lo².
TEST(Merging, HugeAreasAreJudgedByTheExactBound) {
    const int width = 1000, height = 199;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 0);
    // A patch of 79 x 2 = 158 pixels in the bottom right corner leaves 199000 - 158 = 198842 for
    // the ground. The patch cannot absorb the ground either: its own bound, 22500 - 158 * 2160, is
    // negative, and the distance 30² + 10² = 1000 is not below Lo² = 900.
    for (int y = height - 2; y < height; ++y)
        for (int x = width - 79; x < width; ++x) {
            rgb[(static_cast<std::size_t>(y) * width + x) * 3] = 30;
            rgb[(static_cast<std::size_t>(y) * width + x) * 3 + 1] = 10;
        }
    const Image image = pictureFromRgb(rgb, width, height);
    StageSignals signals;
    Segmenter segmenter(image, {30, 150, 10}, &processLog());
    SegmenterProbe inspect(segmenter);
    ASSERT_EQ(segmenter.segmentation(signals), 2);
    // The wrapped product depends on exactly this area: 198842 * 21600 = 4294987200, which is 2^32
    // + 19904.
    ASSERT_EQ(inspect.regions()[1].area, 198842u);
    EXPECT_EQ(segmenter.simplify(signals), 2);
}

// Two regions to be joined by mergeWith, A absorbing B, and the channel value expected afterwards.
struct WeightedCase {
    const char* name;
    std::uint32_t areaA;
    std::uint8_t redA;
    std::uint32_t areaB;
    std::uint8_t redB;
    std::uint8_t expected;
};

// Calls Region::mergeWith directly: the new colour is the area-weighted mean rounded to nearest,
// halves upward, and the areas add up. For 3 pixels of 10 and 1 of 13 that is 43 / 4 = 10.75, so
// 11.
TEST(Merging, MergeWithWeighsAndRoundsHalvesUpward) {
    for (const WeightedCase& c : {WeightedCase{"10 and 11 give 11", 1, 10, 1, 11, 11},
                                  WeightedCase{"10.75 gives 11", 3, 10, 1, 13, 11},
                                  WeightedCase{"10.25 gives 10", 3, 10, 1, 11, 10},
                                  WeightedCase{"sums beyond 32 bits", 2000000000u, 255, 2000000000u, 254, 255},
                                  WeightedCase{"absorbed area only", 0, 9, 5, 200, 200}}) {
        SCOPED_TRACE(c.name);
        Region a;
        a.area = c.areaA;
        a.red = c.redA;
        // Green gets the same values as red, so both channels must give the same mean.
        a.green = c.redA;
        Region b;
        b.area = c.areaB;
        b.red = c.redB;
        b.green = c.redB;
        a.mergeWith(b);
        EXPECT_EQ(a.red, c.expected);
        EXPECT_EQ(a.green, c.expected);
        // Two areas of 2000000000 add up to 4000000000, which still fits 32 bits; the colour sums,
        // around 5.1 * 10^11 each, do not.
        EXPECT_EQ(a.area, c.areaA + c.areaB);
    }
    Region near, far;
    far.red = 255;
    far.green = 255;
    far.blue = 255;
    // Black to white is the largest possible distance, 3 * 255² = 195075. PlainMerger relies on
    // this when it starts its search at 195076.
    EXPECT_EQ(Region::colorDistance(near, far), 195075u);
}

// The grown labels are 112 over 132. The scan takes pixels in raster order, the right neighbour
// before the one below: the second pixel meets 2, then 3, so region 1 lists {2, 3}. Regions 2 and
// 3 meet only in the bottom row, after both have listed 1. The order matters because ties go to
// the neighbour listed first.
TEST(Merging, NeighbourListsAreInOrderOfFirstContact) {
    const Image image = pictureFromArt({"AAB", "ACB"}, {{'A', {0, 0, 0}}, {'B', {200, 0, 0}}, {'C', {0, 200, 0}}});
    StageSignals signals;
    Segmenter segmenter(image, {30, 150, 10}, &processLog());
    SegmenterProbe inspect(segmenter);
    ASSERT_EQ(segmenter.segmentation(signals), 3);
    inspect.findConnections(signals);
    using Labels = std::vector<qelv::Label>;
    EXPECT_EQ(inspect.neighbors(1), (Labels{2, 3}));
    EXPECT_EQ(inspect.neighbors(2), (Labels{1, 3}));
    EXPECT_EQ(inspect.neighbors(3), (Labels{1, 2}));
}

// ----- trace -----

TEST(Merging, TraceShowsEveryBracketAndMessageInOrder) {
    {
        // This picture needs exactly one merge, so the trace holds a single mergeWith bracket.
        const MergeCase enclosed = caseNamed("enclosing");
        // The run sits in its own block, so it is destroyed before the trace is read.
        const FullRun run = segmentFully(pictureFromArt(enclosed.art, enclosed.palette));
        ASSERT_EQ(run.merged, 1);
    }
    // A bracket line carries one dash per open bracket, a message one per enclosing one.
    const std::vector<std::string> expected = {"-> Segmenter::Segmenter",
                                               "-< Segmenter::Segmenter",
                                               "-> Segmenter::segmentation",
                                               "-< Segmenter::segmentation",
                                               "-> Segmenter::simplify",
                                               "--> Segmenter::findConnections",
                                               "--< Segmenter::findConnections",
                                               "--> Segmenter::mergeRegions",
                                               "---> Region::mergeWith",
                                               "---< Region::mergeWith",
                                               "--< Segmenter::mergeRegions",
                                               "-Info : Nombre de regions =  1",
                                               "-< Segmenter::simplify",
                                               "-> Segmenter::getSegmentedImage",
                                               "-< Segmenter::getSegmentedImage",
                                               "-> Segmenter::~Segmenter",
                                               "-Info : delete Pixmarking",
                                               "-Info : delete Regmarking",
                                               "-< Segmenter::~Segmenter"};
    EXPECT_EQ(joined(traceLines()), joined(expected));
}

// ----- progress and cancellation -----

const std::vector<std::string> kChainArt = {"AABBCCDD", "AABBCEDD"};
// The picture of the chain case. With Lo 1 the colours A to E grow into regions 1 to 5, in that
// order.
const Palette kChainColours = {
    {'A', {0, 0, 0}}, {'B', {77, 0, 0}}, {'C', {100, 0, 0}}, {'D', {150, 0, 0}}, {'E', {85, 0, 0}}};

TEST(Merging, ProgressStartsAtZeroNeverDecreasesAndStaysBelowOne) {
    Image rose;
    ASSERT_GT(rose.load(QELV_TEST_DATA_DIR "/rose.png"), 0);
    StageSignals signals;
    Segmenter segmenter(rose, {30, 150, 10}, &processLog());
    const std::int32_t grown = segmenter.segmentation(signals);
    // Attached after growing, so the values recorded are simplify's alone.
    ProgressRecorder recorder;
    recorder.attach(signals);
    segmenter.simplify(signals);
    // The opening report and one report per region make grown + 1 values; more than that shows
    // that a second pass ran.
    ASSERT_GT(recorder.values.size(), static_cast<std::size_t>(grown) + 1);
    EXPECT_EQ(recorder.values.front(), 0.0f);
    // The first pass spans 0 to 0.75 over the regions.
    EXPECT_EQ(recorder.values[1], 0.75f * 1.0f / static_cast<float>(grown + 1));
    for (std::size_t k = 1; k < recorder.values.size(); ++k) {
        EXPECT_GE(recorder.values[k], recorder.values[k - 1]) << "report " << k;
        EXPECT_LT(recorder.values[k], 1.0f) << "report " << k;
    }
}

// One merge per pass, twenty passes: one-pixel regions of red 115 and 85 alternate
// (900 apart) before a 50-pixel run of red 100 (225 from both). The region next to the
// run absorbs it, and in each later pass the region before the holder absorbs it. After
// thirteen passes the remaining quarter of progress no longer shows in 32-bit float;
// the reports still stay below 1.
TEST(Merging, ProgressStaysBelowOneOverManyPasses) {
    // Regions 1 to 20 are single pixels, the last one of red 85, and region 21 is the run. Visits
    // go from low to high labels, so when region 20 absorbs the run, region 19 has already had its
    // turn and must wait for the next pass. The holder's mean stays at 100 after rounding: (85 +
    // 50 * 100) / 51 = 99.7.
    std::string row;
    for (int k = 0; k < 20; ++k) row += k % 2 == 0 ? 'H' : 'L';
    row += std::string(50, 'M');
    const Image image = pictureFromArt({row}, {{'H', {115, 0, 0}}, {'L', {85, 0, 0}}, {'M', {100, 0, 0}}});
    StageSignals signals;
    // Lo 1 grows only identical colours; T is 400 for these areas.
    Segmenter segmenter(image, {1, 20, 65535}, &processLog());
    ASSERT_EQ(segmenter.segmentation(signals), 21);
    ProgressRecorder recorder;
    recorder.attach(signals);
    EXPECT_EQ(segmenter.simplify(signals), 1);
    // simplify's first report, then 21 reports per pass: 20 passes that merge, one that does not.
    ASSERT_EQ(recorder.values.size(), 1u + 21 * 21);
    for (std::size_t k = 1; k < recorder.values.size(); ++k) {
        ASSERT_GE(recorder.values[k], recorder.values[k - 1]) << "report " << k;
        ASSERT_LT(recorder.values[k], 1.0f) << "report " << k;
    }
}

// A cancel seen during the neighbour scan makes simplify return 0, not the grown count, and no
// merge pass starts.
TEST(Merging, CancelWhileFindingNeighboursStopsTheScanAndSkipsMerging) {
    for (const bool beforeTheCall : {true, false}) {
        SCOPED_TRACE(beforeTheCall ? "cancelled before simplify" : "cancelled at simplify's first report");
        const Image image = pictureFromArt(kChainArt, kChainColours);
        StageSignals signals;
        Segmenter segmenter(image, {1, 20, 30000}, &processLog());
        SegmenterProbe inspect(segmenter);
        ASSERT_EQ(segmenter.segmentation(signals), 5);
        // Growing has already written trace lines; only those added from here on belong to
        // simplify.
        const std::size_t traceBefore = traceLines().size();
        ProgressRecorder recorder;
        recorder.cancelAt = 0;
        if (beforeTheCall) signals.requestCancel();
        else recorder.attach(signals);
        EXPECT_EQ(segmenter.simplify(signals), 0);
        EXPECT_FALSE(inspect.hasRegmarking());
        // Only pixel 0 was scanned: its right neighbour is the same region.
        for (qelv::Label k = 1; k <= 5; ++k) EXPECT_TRUE(inspect.neighbors(k).empty()) << "region " << k;
        // The lines are copied once, so both iterators below refer to the same vector.
        const auto all = traceLines();
        const std::vector<std::string> lines(all.begin() + static_cast<long>(traceBefore), all.end());
        // Cancelling must still close the brackets: findConnections ends once and simplify's end
        // is the last line.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "--< Segmenter::findConnections"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "--> Segmenter::mergeRegions"), 0);
        EXPECT_EQ(lines.back(), "-< Segmenter::simplify");
    }
}

// The cancel is noticed between visits: the region being visited finishes its absorption, and
// regions 4 and 5 are not visited any more.
TEST(Merging, CancelWhileMergingStopsAfterTheVisitedRegion) {
    const Image image = pictureFromArt(kChainArt, kChainColours);
    StageSignals signals;
    Segmenter segmenter(image, {1, 20, 30000}, &processLog());
    SegmenterProbe inspect(segmenter);
    ASSERT_EQ(segmenter.segmentation(signals), 5);
    ProgressRecorder recorder;
    recorder.cancelAt = 3;  // report 0 opens simplify; report 3 is the visit of region 3
    recorder.attach(signals);
    EXPECT_EQ(segmenter.simplify(signals), 4);  // region 3 still absorbed region 5
    // Five regions give steps of 0.75 / 6, and nothing is reported after the visit that cancelled.
    EXPECT_EQ(recorder.values, (std::vector<float>{0.0f, 0.75f / 6, 0.75f * 2 / 6, 0.75f * 3 / 6}));
    // No final labelling: the pixels keep their grown labels.
    EXPECT_EQ(joined(rawLabelArt(inspect, 8, 2)), joined({"11223344", "11223544"}));
    const auto lines = traceLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "---> Region::mergeWith"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "-Info : Nombre de regions =  4"), 1);
}

// ----- agreement with the merge rules written out plainly -----

// The neighbour lists and merge passes with linear searches, exactly as the rules read.
struct PlainMerger {
    // Stands for one region; the entry's index is its label, and index 0 is the placeholder for no
    // region.
    struct Entry {
        std::vector<qelv::Label> neighbors;
        std::uint32_t area;
        std::uint8_t blue, green, red;
    };
    // Neighbour lists are symmetric: if j is in the list of i, then i is in the list of j.
    // findConnections sets this up and each merge must keep it, because remove depends on it.
    std::vector<Entry> regions;
    std::vector<qelv::Label> pixels;
    // count starts as the number of grown regions and drops by one per merge.
    std::int32_t width, count;
    // Kept in 64 bits so that area * (hi2 - lo2) does not wrap for large regions.
    std::int64_t lo2, hi2, minimumArea;

    // Appends only a label that is not there yet, so the list stays in order of first contact.
    static void addOnce(std::vector<qelv::Label>& list, qelv::Label label) {
        if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(label);
    }
    // The label must be in the list: erasing at end() is undefined.
    static void remove(std::vector<qelv::Label>& list, qelv::Label label) {
        list.erase(std::find(list.begin(), list.end(), label));
    }
    static std::uint32_t distance(const Entry& a, const Entry& b) {
        const int db = a.blue - b.blue, dg = a.green - b.green, dr = a.red - b.red;
        return static_cast<std::uint32_t>(db * db + dg * dg + dr * dr);
    }
    // The area-weighted mean, rounded by adding a half and taking the floor: one pixel of 10 and
    // one of 11 give 10.5, so 11. The areas must not both be 0.
    static std::uint8_t mean(std::uint8_t a, std::uint64_t areaA, std::uint8_t b, std::uint64_t areaB) {
        const long double exact = (static_cast<long double>(b) * areaB + static_cast<long double>(a) * areaA) /
                                  static_cast<long double>(areaA + areaB);
        return static_cast<std::uint8_t>(std::floor(exact + 0.5L));
    }

    void findConnections() {
        const auto n = static_cast<std::int32_t>(pixels.size());
        // Looking only right and down meets each touching pair of pixels once. -1 marks a
        // neighbour outside the picture, so the end of a row does not touch the start of the next.
        for (std::int32_t p = 0; p < n; ++p)
            for (std::int32_t q : {(p + 1) % width != 0 ? p + 1 : -1, p < n - width ? p + width : -1}) {
                if (q < 0 || pixels[p] == pixels[q]) continue;
                addOnce(regions[pixels[p]].neighbors, pixels[q]);
                addOnce(regions[pixels[q]].neighbors, pixels[p]);
            }
    }

    // Visits the regions in label order, pass after pass, until a pass merges nothing. Each visit
    // absorbs at most one neighbour, and its effect on colours, areas and lists is already seen by
    // later visits of the same pass.
    void mergeRegions() {
        const auto n = static_cast<qelv::Label>(regions.size() - 1);
        // 0 means still alive; otherwise the entry is the label of the absorber.
        std::vector<qelv::Label> marks(regions.size() + 1, 0);
        for (bool merged = true; merged;) {
            merged = false;
            for (qelv::Label i = 1; i <= n; ++i) {
                if (marks[i] != 0) continue;
                qelv::Label best = 0;
                // One more than the largest distance, so the first neighbour is accepted whatever
                // its colour. The strict comparison below then keeps the earlier neighbour on a
                // tie.
                std::uint32_t bestDistance = 195076;
                for (qelv::Label j : regions[i].neighbors)
                    if (distance(regions[i], regions[j]) < bestDistance) {
                        best = j;
                        bestDistance = distance(regions[i], regions[j]);
                    }
                // Region has no neighbours left, as when one region fills the picture.
                if (best == 0) continue;
                // The bound uses the visiting region's area, not its neighbour's. The area is
                // promoted to 64 bits and the bound may go negative, in which case only the Lo²
                // test can succeed.
                const bool below = bestDistance < lo2 ||
                                   (hi2 >= lo2 && bestDistance < hi2 - regions[i].area * (hi2 - lo2) / minimumArea);
                if (!below) continue;
                Entry& a = regions[i];
                Entry& b = regions[best];
                // All three means need the area from before the merge, so the areas are added
                // afterwards.
                a.blue = mean(a.blue, a.area, b.blue, b.area);
                a.green = mean(a.green, a.area, b.green, b.area);
                a.red = mean(a.red, a.area, b.red, b.area);
                a.area += b.area;
                remove(a.neighbors, best);
                // The absorbed region's other neighbours go to the end of the absorber's list in
                // their own order, and each of them swaps best for i. Example: if i lists {2, 3},
                // best is 2 and 2 lists {i, 3, 4}, then i ends with {3, 4}. The list being walked
                // does not change, because no region lists itself.
                for (qelv::Label k : b.neighbors) {
                    if (k == i) continue;
                    addOnce(a.neighbors, k);
                    remove(regions[k].neighbors, best);
                    addOnce(regions[k].neighbors, i);
                }
                marks[best] = i;
                --count;
                merged = true;
            }
        }
        // Follows each mark to a region that was not absorbed. With marks 5 -> 3 and 3 -> 2, label
        // 2 first becomes its own mark, then 3 and 5 both end at 2. The test r != x stops at such
        // self-marked regions, which would otherwise loop forever.
        for (qelv::Label k = 1; k <= n; ++k) {
            qelv::Label x = k, r = marks[k];
            while (r != 0 && r != x) {
                x = r;
                r = marks[x];
            }
            marks[k] = x;
        }
        for (auto& label : pixels)
            if (marks[label] != 0) label = marks[label];
    }
};

// A picture with thresholds on which the Segmenter and PlainMerger must agree exactly.
struct AgreementCase {
    std::string name;
    std::shared_ptr<const Image> image;
    Thresholds thresholds;
    bool merges = true;  // at least one merge expected
};

// Builds the same cases on every call, since the generator starts from a fixed seed. The load
// results are not looked at here; the test asserts that each picture has pixels.
std::vector<AgreementCase> agreementCases() {
    std::vector<AgreementCase> cases;
    auto rose = std::make_shared<Image>(), text = std::make_shared<Image>();
    rose->load(QELV_TEST_DATA_DIR "/rose.png");
    text->load(QELV_TEST_DATA_DIR "/text.png");
    cases.push_back({"rose, defaults", rose, {}});
    cases.push_back({"rose, Lo 12 Hi 90 area 40", rose, {12, 90, 40}});
    cases.push_back({"text, defaults (a two-colour picture: nothing merges)", text, {}, false});
    std::mt19937 random(7);
    // Four colours of noise: many equal distances, so ties decide often.
    {
        // Two different levels are either 3600 or 7200 apart. Under Lo 30 no two of them grow
        // together; under Lo 70, with Lo² = 4900, those 3600 apart do.
        const std::uint8_t levels[4][3] = {{0, 0, 0}, {60, 0, 0}, {0, 60, 0}, {60, 60, 0}};
        std::vector<std::uint8_t> rgb;
        for (int p = 0; p < 90 * 70; ++p) {
            const auto& c = levels[random() % 4];
            rgb.insert(rgb.end(), {c[0], c[1], c[2]});
        }
        auto noise = std::make_shared<Image>(pictureFromRgb(rgb, 90, 70));
        cases.push_back({"four-colour noise, defaults", noise, {}});
        cases.push_back({"four-colour noise, Hi below Lo", noise, {70, 20, 10}});
    }
    // A grey ground sprinkled with specks: the ground touches thousands of regions and
    // is handed from speck to speck, through both ways of joining two lists.
    {
        std::vector<std::uint8_t> rgb;
        for (int p = 0; p < 120 * 90; ++p) {
            // About one pixel in six becomes a speck of random colour; the others share the
            // ground's grey.
            if (random() % 6 == 0) {
                rgb.insert(rgb.end(), {static_cast<std::uint8_t>(random() % 256), static_cast<std::uint8_t>(random() % 256),
                                       static_cast<std::uint8_t>(random() % 256)});
            } else {
                rgb.insert(rgb.end(), {128, 128, 128});
            }
        }
        auto specks = std::make_shared<Image>(pictureFromRgb(rgb, 120, 90));
        cases.push_back({"specks on a grey ground, defaults", specks, {}});
        cases.push_back({"specks on a grey ground, area 200", specks, {30, 150, 200}});
    }
    // Rectangles of a few close colours over noise, with thresholds drawn at random
    // (Hi below Lo, negative values, minimum areas 0 and above 65535 included).
    for (int k = 0; k < 24; ++k) {
        const int width = 48, height = 36;
        std::vector<std::uint8_t> palette;
        const int colours = 3 + static_cast<int>(random() % 6);
        for (int c = 0; c < colours * 3; ++c) palette.push_back(static_cast<std::uint8_t>(60 + random() % 120));
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        // The noise goes in first and the rectangles are painted over it, later ones covering
        // earlier ones and cut off at the picture's border.
        for (auto& v : rgb) v = static_cast<std::uint8_t>(random() % 256);
        for (int r = 0; r < 40; ++r) {
            const int x0 = static_cast<int>(random() % width), y0 = static_cast<int>(random() % height);
            const int w = 1 + static_cast<int>(random() % 16), h = 1 + static_cast<int>(random() % 12);
            const int c = static_cast<int>(random() % colours);
            for (int y = y0; y < std::min(height, y0 + h); ++y)
                for (int x = x0; x < std::min(width, x0 + w); ++x)
                    for (int ch = 0; ch < 3; ++ch) rgb[(static_cast<std::size_t>(y) * width + x) * 3 + ch] = palette[c * 3 + ch];
        }
        const std::int32_t areas[] = {0, 1, 3, 10, 25, 70000};
        // Lo lies between -10 and 50 and Hi between 0 and 199. A minimum area of 70000 keeps only
        // its low 16 bits, which is 4464.
        Thresholds t{static_cast<std::int16_t>(static_cast<int>(random() % 61) - 10),
                     static_cast<std::int16_t>(random() % 200), areas[random() % 6]};
        // No distance is below 0, so Lo 0 would make every pixel a region of its own.
        if (t.low == 0) t.low = 1;
        // The last value is false because a random picture need not merge at all; the test counts
        // those that do, recognising them by the word random at the start of the name.
        cases.push_back({"random rectangles " + std::to_string(k) + " (Lo " + std::to_string(t.low) + ", Hi " +
                             std::to_string(t.high) + ", area " + std::to_string(t.minimumArea) + ")",
                         std::make_shared<Image>(pictureFromRgb(rgb, width, height)), t, false});
    }
    return cases;
}

// Neighbours are found in bands of rows on this many threads (the pictures are small:
// 0 means one), so that pairs met again in a later band, regions across several bands
// and bands of one row all occur.
constexpr std::int32_t kBandThreads[] = {0, 2, 3, 7, 64};

// Both mergers start from the same grown regions and are compared after finding neighbours and
// again after merging, so a mismatch can be placed in one of the two steps.
TEST(Merging, AgreesWithThePlainRulesOnRealAndRandomPictures) {
    int randomCasesThatMerged = 0;
    for (const std::int32_t threads : kBandThreads)
    for (const AgreementCase& c : agreementCases()) {
        SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
        ASSERT_TRUE(c.image->hasPixels());
        const Image& image = *c.image;
        StageSignals signals;
        SegmentationSettings settings{c.thresholds.low, c.thresholds.high, c.thresholds.minimumArea};
        settings.threads = threads;
        Segmenter segmenter(image, settings, &processLog());
        SegmenterProbe inspect(segmenter);
        const std::int32_t grown = segmenter.segmentation(signals);
        // Below the limit every pixel has a region. Had growing stopped early, pixels labelled 0
        // would remain, and PlainMerger would treat 0 as a neighbour.
        ASSERT_LT(grown, kRegionLimit);

        PlainMerger plain;
        plain.width = image.getWidth();
        plain.count = grown;
        // Squaring drops the sign, so a negative threshold acts by its magnitude.
        plain.lo2 = std::int64_t{c.thresholds.low} * c.thresholds.low;
        plain.hi2 = std::int64_t{c.thresholds.high} * c.thresholds.high;
        // The minimum area keeps its low 16 bits and is never 0.
        plain.minimumArea = static_cast<std::uint16_t>(c.thresholds.minimumArea) == 0
                                ? 1
                                : static_cast<std::uint16_t>(c.thresholds.minimumArea);
        // The placeholder at index 0 is copied too, which keeps labels and indices equal on both
        // sides.
        for (const Region& r : inspect.regions()) plain.regions.push_back({{}, r.area, r.blue, r.green, r.red});
        // The labels must be copied before the Segmenter merges, because merging rewrites them in
        // place.
        for (std::int32_t p = 0; p < image.getWidth() * image.getHeight(); ++p) plain.pixels.push_back(inspect.label(p));

        plain.findConnections();
        inspect.findConnections(signals);
        // The lists are compared with their order, before either side merges: a different order
        // could settle a tie differently.
        for (std::int32_t k = 1; k <= grown; ++k)
            ASSERT_EQ(inspect.neighbors(static_cast<qelv::Label>(k)), plain.regions[k].neighbors) << "region " << k;

        plain.mergeRegions();
        inspect.mergeRegions(signals);
        EXPECT_EQ(inspect.regionCount(), plain.count);
        if (c.merges) {
            EXPECT_LT(plain.count, grown);
        }
        if (c.name.rfind("random", 0) == 0 && plain.count < grown) ++randomCasesThatMerged;
        for (std::size_t p = 0; p < plain.pixels.size(); ++p)
            ASSERT_EQ(inspect.label(static_cast<std::int32_t>(p)), plain.pixels[p]) << "pixel " << p;
        // Only survivors are compared, by area, colour and neighbour order; an absorbed region's
        // mark names another label.
        for (std::int32_t k = 1; k <= grown; ++k) {
            if (inspect.regmarking(static_cast<qelv::Label>(k)) != static_cast<qelv::Label>(k)) continue;  // absorbed
            const Region& r = inspect.regions()[k];
            const auto& e = plain.regions[k];
            ASSERT_EQ(r.area, e.area) << "region " << k;
            ASSERT_EQ(SegmentedImage::packColor(r.red, r.green, r.blue), SegmentedImage::packColor(e.red, e.green, e.blue))
                << "region " << k;
            ASSERT_EQ(inspect.neighbors(static_cast<qelv::Label>(k)), e.neighbors) << "region " << k;
        }
    }
    // Each thread count sees the same pictures, so 16 merging cases add up to 80 over the five
    // counts, against the 60 required here.
    EXPECT_GE(randomCasesThatMerged, 12 * std::size(kBandThreads)) << "most random pictures should merge";  // 16 of 24 do
}

}  // namespace
}  // namespace qelv::test
