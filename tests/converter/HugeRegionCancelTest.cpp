// A cancel reaches a conversion that is busy growing one region over the whole picture:
// the grower reads the cancel flag every few hundred thousand pixels, not only between
// regions. The latency is printed; the bound only catches a cancel that is not heard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ConverterSupport.h"

namespace qelv {
namespace {

using test::Converter;
using Clock = std::chrono::steady_clock;

struct GrowingWatch {
    std::atomic<bool> growing{false};
};

int onProgress(void* user, int stage, float, float) {
    if (stage == QELV_STAGE_GROWING) static_cast<GrowingWatch*>(user)->growing.store(true);
    return 0;
}

TEST(HugeRegionCancel, ACancelDuringOneHugeRegionEndsTheConversionSoon) {
    // One colour: the first region is the whole picture.
    constexpr int kSide = 8000;
    const std::vector<unsigned char> pixels(static_cast<std::size_t>(kSide) * kSide * 3, 200);
    Converter converter(qelv_converter_new(nullptr));
    ASSERT_NE(converter.get(), nullptr);
    GrowingWatch watch;
    ASSERT_EQ(qelv_converter_set_progress(converter.get(), onProgress, &watch), QELV_OK);

    std::atomic<Clock::rep> cancelledAt{0};
    std::thread canceller([&] {
        while (!watch.growing.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Well inside the region: growing 64 million pixels takes far longer than this.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cancelledAt.store(Clock::now().time_since_epoch().count());
        qelv_converter_cancel(converter.get());
    });
    qelv_result* result = nullptr;
    const int status = qelv_convert_pixels(converter.get(), pixels.data(), kSide, kSide, kSide * 3, QELV_PIXELS_RGB, &result);
    const Clock::time_point returned = Clock::now();
    canceller.join();

    EXPECT_EQ(status, QELV_E_CANCELLED);
    EXPECT_EQ(result, nullptr);
    const double latency =
        std::chrono::duration<double>(returned - Clock::time_point(Clock::duration(cancelledAt.load()))).count();
    std::printf("cancel inside one region of %d x %d pixels: returned %.3f s after the cancel\n", kSide, kSide, latency);
    EXPECT_LT(latency, 2.0) << "the cancel was not heard while the region grew";
}

}  // namespace
}  // namespace qelv
