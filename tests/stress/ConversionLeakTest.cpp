// 200 conversions of random pictures with random settings, a quarter of them cancelled
// at a random progress report, some exported, some fitted again with new curve
// settings. In the address-sanitizer build LeakSanitizer then checks that nothing the
// runs allocated is left unreachable.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "StressPictures.h"
#include "qelv.h"
#include "qelv/interface/ConversionState.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qelv::test {
namespace {

struct CancelAfter {
    int remaining = -1;
};

void cancelObserver(float, void* context) {
    auto* cancel = static_cast<CancelAfter*>(context);
    if (cancel->remaining >= 0 && cancel->remaining-- == 0) QELV_Cancel();
}

TEST(ConversionLeak, RandomConversionsWithCancelsLeaveNothingBehind) {
    std::mt19937 random(2024);
    CancelAfter cancel;
    conversionState().signals.setObserver(&cancelObserver, &cancel);
    int finished = 0, cancelled = 0, exported = 0;
    for (int run = 0; run < 200; ++run) {
        const StressPicture picture = makeStressPicture(random(), 1 + static_cast<int>(random() % 80), 1 + static_cast<int>(random() % 60));
        QELV_Import(picture.pixels.data(), picture.width, picture.height);
        applySettings(makeStressSettings(random()));
        cancel.remaining = random() % 4 == 0 ? static_cast<int>(random() % 60) : -1;
        const int result = QELV_Vectorize();
        ASSERT_TRUE(result > 0 || result == QELV_ERROR_CANCELLED || result == QELV_ERROR_FAILED) << "run " << run << ": " << result;
        cancel.remaining = -1;
        if (result == QELV_ERROR_CANCELLED) ++cancelled;
        if (result > 0) {
            ++finished;
            if (run % 3 == 0) {
                EXPECT_EQ(QELV_ExportSVG("leak.svg"), 0) << "run " << run;
                EXPECT_EQ(QELV_ExportEPS("leak.eps"), 0) << "run " << run;
                EXPECT_EQ(QELV_ExportPS("leak.ps"), 0) << "run " << run;
                ++exported;
            }
            // A new curve setting fits the kept segmentation again.
            if (run % 5 == 0) {
                QELV_SetRelativeCurveFit((random() % 10) / 10.0);
                EXPECT_EQ(QELV_Vectorize(), result) << "run " << run;
            }
        }
        if (run % 7 == 0) QELV_Free();  // the others are released by the next import
    }
    conversionState().signals.setObserver(nullptr, nullptr);
    QELV_Free();
    EXPECT_GT(finished, 50);
    EXPECT_GT(cancelled, 10);
    EXPECT_GT(exported, 10);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (report above)";
#endif
}

}  // namespace
}  // namespace qelv::test
