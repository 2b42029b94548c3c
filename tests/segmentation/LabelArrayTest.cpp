// The label array zeroed on helper threads while a picture is decoded: a Segmenter that
// takes it grows, merges and numbers exactly what one with its own array does, and an
// array of another size, or none, leaves the Segmenter to make its own.
#include "qelv/segmentation/LabelArray.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "SegmentationFixtures.h"
#include "qelv/core/WorkerPool.h"

namespace qelv::test {
namespace {

// 1024 x 1024 pixels (4 MiB of labels, two pieces for the helpers) of blocks and noise.
Image blocksAndNoise() {
    constexpr std::int32_t kSide = 1024;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kSide) * kSide * 3);
    std::uint32_t state = 12345;
    for (std::int32_t y = 0; y < kSide; ++y) {
        for (std::int32_t x = 0; x < kSide; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::size_t i = (static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)) * 3;
            const bool noisy = ((x / 64 + y / 64) & 3) == 0;
            rgb[i] = static_cast<std::uint8_t>(noisy ? state >> 24 : (x / 64) * 16);
            rgb[i + 1] = static_cast<std::uint8_t>(noisy ? state >> 16 : (y / 64) * 16);
            rgb[i + 2] = static_cast<std::uint8_t>(noisy ? state >> 8 : 128);
        }
    }
    return pictureFromRgb(rgb, kSide, kSide);
}

struct Outcome {
    std::int32_t grown = 0;
    std::int32_t merged = 0;
    std::vector<Label> labels;
};

Outcome segment(const Image& image, PreparedLabels* prepared, bool cancelFirst = false) {
    StageSignals signals;
    if (cancelFirst) signals.requestCancel();
    SegmentationSettings settings;
    settings.threads = 4;
    settings.preparedLabels = prepared;
    Segmenter segmenter(image, settings, nullptr);
    Outcome outcome;
    outcome.grown = segmenter.segmentation(signals);
    if (cancelFirst) return outcome;
    outcome.merged = segmenter.simplify(signals);
    SegmentedImage result(image.getWidth(), image.getHeight(), outcome.merged);
    segmenter.getSegmentedImage(result);
    const Label* labels = result.labels();
    outcome.labels.assign(labels, labels + static_cast<std::size_t>(image.getWidth()) * image.getHeight());
    return outcome;
}

TEST(PreparedLabels, ASegmenterThatTakesThemGivesTheSameSegmentation) {
    const Image image = blocksAndNoise();
    const std::int32_t pixels = image.getWidth() * image.getHeight();
    const Outcome own = segment(image, nullptr);
    ASSERT_GT(own.grown, 1000);
    struct Case {
        const char* name;
        std::int32_t count;    // the size the array is prepared for
        std::int32_t threads;  // the conversion's setting
    };
    const Case cases[] = {
        {"prepared for the picture", pixels, 4},
        {"prepared for another size: not taken", pixels - 1, 4},
        {"one thread: none prepared", pixels, 1},
        {"by the picture's size", pixels, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedLabels prepared;
        prepared.start(c.count, c.threads);
        const Outcome taken = segment(image, &prepared);
        EXPECT_EQ(taken.grown, own.grown);
        EXPECT_EQ(taken.merged, own.merged);
        EXPECT_TRUE(taken.labels == own.labels);
    }
}

TEST(PreparedLabels, TakeGivesAZeroedArrayOnlyForItsSizeAndOnce) {
    constexpr std::int32_t kCount = 3 << 20;  // 12 MiB
    PreparedLabels prepared;
    EXPECT_EQ(prepared.take(kCount), nullptr) << "not started";
    prepared.start(kCount, 4);
    std::unique_ptr<Label[]> labels = prepared.take(kCount);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(std::count(labels.get(), labels.get() + kCount, Label{0}), kCount);
    EXPECT_EQ(prepared.take(kCount), nullptr) << "taken twice";

    PreparedLabels other;
    other.start(kCount, 4);
    EXPECT_EQ(other.take(kCount + 1), nullptr);

    // The setting's four threads all at work already (the decoder and its helpers).
    PreparedLabels noneLeft;
    noneLeft.start(kCount, 4, 4);
    EXPECT_EQ(noneLeft.take(kCount), nullptr) << "no thread left for it";
    PreparedLabels oneLeft;
    oneLeft.start(kCount, 4, 3);
    EXPECT_NE(oneLeft.take(kCount), nullptr) << "one thread left for it";
    // Beside other conversions sharing a pool the Segmenter zeroes its own, on the pool.
    WorkerPool pool(2);
    const PoolScope scope(&pool);
    PreparedLabels pooled;
    pooled.start(kCount, 4);
    EXPECT_EQ(pooled.take(kCount), nullptr) << "prepared beside a pool";
}

// A cancel already raised stops growing before the first region whether the labels come
// zeroed or are zeroed by the Segmenter.
TEST(PreparedLabels, ARaisedCancelStopsGrowingAsWithTheSegmentersOwnArray) {
    const Image image = blocksAndNoise();
    PreparedLabels prepared;
    prepared.start(image.getWidth() * image.getHeight(), 4);
    EXPECT_EQ(segment(image, &prepared, true).grown, 0);
    EXPECT_EQ(segment(image, nullptr, true).grown, 0);
}

}  // namespace
}  // namespace qelv::test
