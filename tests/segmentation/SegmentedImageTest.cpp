// Renumbering into the SegmentedImage: raster order of first appearance, packed colours
// and the accessors.
#include <gtest/gtest.h>

#include "SegmentationFixtures.h"

namespace qelv::test {
namespace {

TEST(SegmentedImage, PackedColourHasRedLowAndBlueInBits16To23) {
    EXPECT_EQ(SegmentedImage::packColor(255, 128, 0), 128u * 256 + 255);
    EXPECT_EQ(SegmentedImage::packColor(0, 0, 255), 255u * 65536);
    EXPECT_EQ(SegmentedImage::packColor(1, 2, 3), 0x030201u);
}

TEST(SegmentedImage, OneColourGivesOneLabelAndItsColour) {
    const FullRun run = segmentFully(pictureFromArt({"AAA", "AAA"}, {{'A', {255, 128, 0}}}));
    EXPECT_EQ(run.grown, 1);
    EXPECT_EQ(run.merged, 1);
    EXPECT_EQ(run.result->getRegionCount(), 1);
    EXPECT_EQ(joined(labelArt(*run.result)), joined({"111", "111"}));
    EXPECT_EQ(run.result->getRegionColor(1), 128u * 256 + 255);
}

// Region 2 (X, one pixel at the start of row 1) absorbs region 1 and carries label 2
// until renumbering gives the region of pixel 0 label 1 again.
TEST(SegmentedImage, RenumberingGivesPixelZeroLabelOne) {
    const Image image = pictureFromArt({"YYYYYYYYYYYY", "XBBBBBBBBBBB", "BBBBBBBBBBBB"},
                                       {{'X', {0, 0, 100}}, {'Y', {0, 0, 200}}, {'B', {200, 0, 0}}});
    StageSignals signals;
    Segmenter segmenter(image, {30, 150, 10}, &processLog());
    SegmenterProbe inspect(segmenter);
    ASSERT_EQ(segmenter.segmentation(signals), 3);  // Y = 1, X = 2, B = 3
    ASSERT_EQ(segmenter.simplify(signals), 2);
    EXPECT_EQ(inspect.label(0), 2);  // X absorbed Y (distance 10000 < T(1)) and kept its label
    SegmentedImage result(12, 3, 2);
    segmenter.getSegmentedImage(result);
    EXPECT_EQ(joined(labelArt(result)), joined({"111111111111", "122222222222", "222222222222"}));
    EXPECT_EQ(result.getRegionColor(1), SegmentedImage::packColor(0, 0, 192));  // (12 * 200 + 100) / 13 = 192.3
    EXPECT_EQ(result.getRegionColor(2), SegmentedImage::packColor(200, 0, 0));
    EXPECT_EQ(inspect.label(13), 2);  // the engine's own labels are the compact ones too
}

TEST(SegmentedImage, LabelsAppearInRasterOrderAndAccessorsAgree) {
    Image rose;
    ASSERT_GT(rose.load(QELV_TEST_DATA_DIR "/rose.png"), 0);
    const FullRun run = segmentFully(rose);
    const SegmentedImage& result = *run.result;
    ASSERT_GT(run.merged, 1);
    EXPECT_EQ(result.getWidth(), 70);
    EXPECT_EQ(result.getHeight(), 46);
    qelv::Label highest = 0;
    for (std::int32_t y = 0; y < result.getHeight(); ++y)
        for (std::int32_t x = 0; x < result.getWidth(); ++x) {
            const std::int32_t p = y * result.getWidth() + x;
            const qelv::Label label = result.getLabel(x, y);
            ASSERT_EQ(label, result.getLabel(p));
            ASSERT_EQ(result.getPixelColor(p), result.getRegionColor(label));
            ASSERT_GE(label, 1);
            ASSERT_LE(label, highest + 1) << "label " << label << " appears before " << highest + 1 << " at " << p;
            highest = std::max(highest, label);
        }
    EXPECT_EQ(highest, run.merged);
    EXPECT_EQ(result.getLabel(0), 1);
}

}  // namespace
}  // namespace qelv::test
