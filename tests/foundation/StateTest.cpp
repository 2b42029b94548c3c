// The exported functions that drive the conversion state, checked through their results,
// the status and the trace log. Each test runs in its own process and directory.
#include <gtest/gtest.h>

#include <vector>

#include "TestFiles.h"
#include "qelv.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"

namespace qelv {
namespace {

using test::contains;
using test::traceLines;

// A 16 x 12 picture of four flat rectangles, red, green and blue bytes per pixel.
std::vector<std::uint8_t> blocksPicture(int width = 16, int height = 12) {
    // The four colours are (10, 30, 160) top left, (250, 30, 160) top right, (10, 200, 160) bottom
    // left and (250, 200, 90) bottom right. They are the four regions that the tests expect back
    // as a result of 4.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer division places the split, so an odd width or height gives its extra column
            // or row to the right or bottom half.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            rgb.push_back(right ? 250 : 10);
            rgb.push_back(bottom ? 200 : 30);
            rgb.push_back(right && bottom ? 90 : 160);
        }
    return rgb;
}

// Every pixel differs from its neighbours, so threshold 0 grows one region per pixel.
std::vector<std::uint8_t> noisePicture(int width, int height) {
    std::vector<std::uint8_t> rgb;
    // The fixed seed makes the picture identical in each run, so the number of regions grown from
    // it cannot vary.
    std::uint32_t seed = 12345;
    for (int i = 0; i < width * height * 3; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, which this generator relies on. The
        // byte is taken from bits 16 to 23 because the lowest bits of such a sequence repeat after
        // short periods.
        seed = seed * 1103515245u + 12345u;
        rgb.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
    return rgb;
}

// The segmentation run as QELV_Segmentation performs it; this test links the library's
// objects directly, where the decorated export name does not exist.
int segmentation() { return runSegmentation(conversionState()); }

// The byte vector dies when this returns, while callers convert the picture afterwards, so the
// tests rely on the import keeping no pointer into it.
void importBlocks() {
    const auto rgb = blocksPicture();
    QELV_Import(rgb.data(), 16, 12);
}

// Holds only in a process where nothing has touched the state yet. The changed flag starts at 1,
// so the first full run segments even if no setter was called.
TEST(State, InitialValues) {
    const auto& state = conversionState();
    EXPECT_EQ(QELV_GetStatus(), 0);
    EXPECT_EQ(QELV_GetProgress(), 0.0f);
    EXPECT_EQ(QELV_GetGlobalProgress(), 0);
    EXPECT_EQ(state.width, 0);
    EXPECT_EQ(state.height, 0);
    EXPECT_EQ(state.settingsChanged, 1);
    EXPECT_EQ(state.lowColorThreshold, 30);
    EXPECT_EQ(state.hiColorThreshold, 150);
    EXPECT_EQ(state.minimumArea, 10.0);
    EXPECT_EQ(state.absCurveFit, 0.0);
    EXPECT_EQ(state.relCurveFit, 0.25);
    EXPECT_EQ(state.linearSimplify, 0.5);
    // A fresh load writes the banner and nothing else.
    EXPECT_EQ(test::readLines("qelvlogs.txt"), std::vector<std::string>{"MORANDE BNX LIB - Build date : 26.02.2003"});
}

// Each working status owns a slice of the total: 2 covers 0 to 10, 3 covers 10 to 50, 4 covers 50
// to 89 and 5 covers 89 to 100. Status 4 at 0.5 gives 50 + 0.5 * 39 = 69.5, and the expected 69
// shows that the fraction is dropped. Status 6 reads 100 whatever the progress, and 0, 1 and the
// negative ones read 0.
TEST(State, GlobalProgressForEveryStatus) {
    struct Case {
        std::int32_t status;
        float progress;
        int percent;
    };
    const Case cases[] = {
        {0, 0.5f, 0},  {1, 0.7f, 0},  {2, 0.0f, 0},  {2, 1.0f, 10}, {3, 0.0f, 10}, {3, 0.5f, 30},
        {3, 1.0f, 50}, {4, 0.0f, 50}, {4, 0.5f, 69}, {4, 1.0f, 89}, {5, 0.0f, 89}, {5, 1.0f, 100},
        {6, 0.0f, 100}, {6, 0.3f, 100}, {-1, 0.5f, 0}, {-3, 0.9f, 0}, {-4, 1.0f, 0}, {-5, 1.0f, 0},
    };
    auto& state = conversionState();
    for (const Case& c : cases) {
        state.setStatus(c.status);
        state.signals.report(c.progress);
        EXPECT_EQ(QELV_GetGlobalProgress(), c.percent) << "status " << c.status << " progress " << c.progress;
        EXPECT_EQ(QELV_GetStatus(), c.status);
        // Exact comparison is right here, since the reported float has to come back unchanged and
        // not scaled by the status.
        EXPECT_EQ(QELV_GetProgress(), c.progress);
    }
}

// Only the two colour thresholds and the minimum area feed the segmentation, so only they may
// raise the flag, and only when the value differs from the stored one. The fitting settings leave
// it alone, which lets a later run reuse the segmented image.
TEST(State, SettersMarkSegmentationSettingsThatChange) {
    auto& state = conversionState();
    struct Case {
        const char* name;
        void (*call)();
        bool marks;
    };
    const Case cases[] = {
        {"same minimum area", [] { QELV_SetMinimumArea(10); }, false},
        {"same high threshold", [] { QELV_SetHiColorThreshold(150); }, false},
        {"same low threshold", [] { QELV_SetLowColorThreshold(30); }, false},
        {"linear simplify", [] { QELV_SetLinearSimplify(7.0); }, false},
        {"absolute fit", [] { QELV_SetAbsoluteCurveFit(2.0); }, false},
        {"relative fit", [] { QELV_SetRelativeCurveFit(0.0); }, false},
        {"new high threshold", [] { QELV_SetHiColorThreshold(30); }, true},
        {"new low threshold", [] { QELV_SetLowColorThreshold(31); }, true},
        {"new minimum area", [] { QELV_SetMinimumArea(-1); }, true},
    };
    for (const Case& c : cases) {
        state.settingsChanged = 0;
        // Earlier cases leave their own values behind, so the three segmentation settings return
        // to their defaults before each case. Without this, "same" and "new" would depend on the
        // order of the table.
        QELV_SetHiColorThreshold(150);
        QELV_SetLowColorThreshold(30);
        QELV_SetMinimumArea(10);
        // The resets above may themselves have raised the flag, so it is cleared again just before
        // the call under test.
        state.settingsChanged = 0;
        c.call();
        EXPECT_EQ(state.settingsChanged, c.marks ? 1 : 0) << c.name;
        // A setter never clears the flag.
        state.settingsChanged = 1;
        // By now the value is already stored, so this repeated call changes nothing, and the flag
        // must still stay at 1.
        c.call();
        EXPECT_EQ(state.settingsChanged, 1) << c.name;
    }
    // The last case passes -1 and finds it stored as given: the setter does not clamp negative
    // areas.
    EXPECT_EQ(state.minimumArea, -1.0);
    // The loop never resets this setting, so the 7.0 from its single case is still there at the
    // end.
    EXPECT_EQ(state.linearSimplify, 7.0);
}

// The hyphens in front of a message count the open brackets, and none is open here. The expected
// texts also fix the number formats: the area appears without decimals, the curve fit with six.
TEST(State, SetterMessagesOutsideABracketHaveNoPrefix) {
    QELV_SetLowColorThreshold(-12);
    QELV_SetMinimumArea(25);
    QELV_SetRelativeCurveFit(0.125);
    const std::vector<std::string> expected = {
        "Info : setting LowColorThreshold to -12",
        "Info : setting MinimumArea to 25",
        "Info : setting RelCurveFit to 0.125000",
    };
    EXPECT_EQ(traceLines(), expected);
}

TEST(State, OpenLogsItsBracketAndKeepsTheSize) {
    const std::string path = QELV_TEST_DATA_DIR "/rose.png";
    // A successful open returns the size of the pixel data in bytes, 70 * 46 * 3 = 9660, not a
    // zero for success.
    EXPECT_EQ(QELV_Open(path.c_str()), 70 * 46 * 3);
    EXPECT_EQ(QELV_GetStatus(), 1);
    EXPECT_EQ(conversionState().width, 70);
    EXPECT_EQ(conversionState().height, 46);
    EXPECT_EQ(QELV_Open(path.c_str()), 70 * 46 * 3);
    // The second open drops the old picture inside its own bracket, before it reads the new one.
    // The 0 s entries hold as long as each open takes less than half a second.
    const std::vector<std::string> expected = {
        "-> QELV_Open", "-Info : opening " + path, "-< QELV_Open (  0 s)",
        "-> QELV_Open", "-Info : delete previous Image", "-Info : opening " + path, "-< QELV_Open (  0 s)",
    };
    EXPECT_EQ(traceLines(), expected);
}

TEST(State, FailedOpenKeepsNoPictureAndLeavesStatusOne) {
    auto& state = conversionState();
    // Cleared first, so that the 1 checked below can only come from the failed open.
    state.settingsChanged = 0;
    EXPECT_EQ(QELV_Open("missing-picture.png"), -1);
    EXPECT_EQ(QELV_GetStatus(), 1);
    EXPECT_EQ(state.image, nullptr);
    EXPECT_EQ(state.width, 0);
    EXPECT_EQ(state.settingsChanged, 1);
    EXPECT_EQ(QELV_Open("picture.notaformat"), -1);
    // With no picture held, the segmentation returns -4 and also writes it to the status,
    // replacing the 1 left by the open.
    EXPECT_EQ(segmentation(), -4);
    EXPECT_EQ(QELV_GetStatus(), -4);
}

TEST(State, ImportKeepsWidthAndHeightAndLeavesStatus) {
    auto& state = conversionState();
    // The flag starts at 1, so it must be lowered here for the later check to prove that the
    // import raises it.
    state.settingsChanged = 0;
    const auto rgb = blocksPicture();
    QELV_Import(rgb.data(), 16, 12);
    EXPECT_EQ(state.width, 16);
    EXPECT_EQ(state.height, 12);
    ASSERT_NE(state.image, nullptr);
    EXPECT_EQ(state.image->getWidth(), 16);
    EXPECT_EQ(state.image->getHeight(), 12);
    EXPECT_EQ(state.settingsChanged, 1);
    EXPECT_EQ(QELV_GetStatus(), 0);  // import never touches the status
}

TEST(State, RefusedImportKeepsNoPicture) {
    auto& state = conversionState();
    const auto rgb = blocksPicture();
    // The sizes cover zero and negative values on either side, then 65536 x 65536, whose pixel
    // count of 2^32 no longer fits in 32 bits and would wrap to 0.
    for (auto [width, height] : {std::pair{0, 12}, {16, 0}, {-16, 12}, {16, -3}, {65536, 65536}}) {
        // A valid picture is loaded before each refused one, so the null check shows that a
        // refusal drops the held picture and does not just leave an empty state empty.
        QELV_Import(rgb.data(), 16, 12);
        ASSERT_NE(state.image, nullptr);
        QELV_Import(rgb.data(), width, height);
        EXPECT_EQ(state.image, nullptr) << width << " x " << height;
        EXPECT_EQ(state.width, 0);
    }
    // A null pixel pointer is refused even though 4 x 4 is a valid size.
    QELV_Import(nullptr, 4, 4);
    EXPECT_EQ(state.image, nullptr);
    EXPECT_EQ(QELV_Vectorize(), -4);
}

TEST(State, CancelOutsideARunIsClearedByTheNextRun) {
    // No run is active, so the request just stays set and its warning is logged without a hyphen.
    // A run that honoured this old request would return -3 instead of the 4 expected below.
    QELV_Cancel();
    EXPECT_TRUE(conversionState().signals.cancelled());
    EXPECT_EQ(traceLines(), std::vector<std::string>{"WARNING : !!! CANCEL !!!"});
    importBlocks();
    EXPECT_EQ(QELV_Vectorize(), 4);
    EXPECT_EQ(QELV_GetStatus(), 6);
}

// ----- the segmentation run -----

TEST(SegmentationRun, SucceedsWithStatusThreeAndClearsTheFlag) {
    importBlocks();
    EXPECT_EQ(segmentation(), 4);
    EXPECT_EQ(QELV_GetStatus(), 3);
    EXPECT_EQ(conversionState().settingsChanged, 0);
    // The first run has no earlier result to drop, so the message may appear only after the second
    // one.
    EXPECT_FALSE(contains(traceLines(), "-Info : Delete segmented image"));
    QELV_Cancel();  // cleared when the run starts
    EXPECT_EQ(segmentation(), 4);
    EXPECT_TRUE(contains(traceLines(), "-Info : Delete segmented image"));
    EXPECT_NE(conversionState().segmentedImage, nullptr);
}

TEST(SegmentationRun, RegionLimitGivesMinusOneWithStatusCancelled) {
    // Threshold 0 stops neighbouring pixels from joining, so the region count reaches the pixel
    // count, 300 * 300 = 90000, and goes over the limit.
    const auto rgb = noisePicture(300, 300);  // 90000 pixels, each its own region
    QELV_Import(rgb.data(), 300, 300);
    QELV_SetLowColorThreshold(0);
    // The return value and the status differ on purpose in this check: the caller gets -1 while
    // the status reads -3.
    EXPECT_EQ(segmentation(), -1);
    EXPECT_EQ(QELV_GetStatus(), -3);
    EXPECT_EQ(conversionState().segmentedImage, nullptr);
    // The flag stays raised after a refusal, so the full run below segments again and meets the
    // same limit.
    EXPECT_EQ(conversionState().settingsChanged, 1);
    // Through a full run the same refusal reads -1 in the status too.
    EXPECT_EQ(QELV_Vectorize(), -1);
    EXPECT_EQ(QELV_GetStatus(), -1);
}

// Cancels the run as soon as the given stage reports progress.
struct CancelAt {
    std::int32_t status;
    // Static, so it can be registered as a plain function pointer, with the object passed through
    // the context argument. It compares the status at each report and ignores the progress value,
    // so it may request the cancel more than once within a stage.
    static void observe(float, void* context) {
        auto* self = static_cast<CancelAt*>(context);
        if (conversionState().status.load() == self->status) conversionState().signals.requestCancel();
    }
};

TEST(SegmentationRun, CancelDuringGrowingOrMergingLeavesNoSegmentedImage) {
    for (std::int32_t stage : {2, 3}) {
        importBlocks();
        // The state holds a bare pointer to this local object while the observer is registered.
        CancelAt cancel{stage};
        conversionState().signals.setObserver(&CancelAt::observe, &cancel);
        EXPECT_EQ(segmentation(), -3) << "stage " << stage;
        EXPECT_EQ(QELV_GetStatus(), -3);
        EXPECT_EQ(conversionState().segmentedImage, nullptr);
        // The observer must be removed before the object goes out of scope at the end of the
        // round, or a later report would use a dangling pointer.
        conversionState().signals.setObserver(nullptr, nullptr);
    }
}

// ----- the vectorisation run -----

TEST(VectorizeRun, ConvertsAndLogsItsStages) {
    importBlocks();
    EXPECT_EQ(QELV_Vectorize(), 4);
    EXPECT_EQ(QELV_GetStatus(), 6);
    EXPECT_EQ(QELV_GetGlobalProgress(), 100);
    const auto& state = conversionState();
    ASSERT_NE(state.vectorImage, nullptr);
    EXPECT_TRUE(state.vectorImage->isComplete());
    // The contour list is only an intermediate product and is gone once the run has finished.
    EXPECT_EQ(state.contourList, nullptr);
    const auto lines = traceLines();
    // The leading hyphens give the nesting: the segmentation bracket sits inside the vectorisation
    // bracket, and the segmenter's bracket inside that.
    for (const char* line : {"-> QELV_Vectorize", "--> QELV_Segmentation", "---> Segmenter::segmentation",
                             "-Info : Contour extraction", "-Info : Delete contour extractor",
                             "-Info : Creating vector image"})
        EXPECT_TRUE(contains(lines, line)) << line;
    // Searching backwards from position 0 matches only at the start of the line, so this is a
    // prefix test that leaves the elapsed seconds open.
    EXPECT_EQ(lines.back().rfind("-< QELV_Vectorize (", 0), 0u) << lines.back();
}

TEST(VectorizeRun, SecondRunReplacesTheResultWithoutSegmentingAgain) {
    importBlocks();
    ASSERT_EQ(QELV_Vectorize(), 4);
    // A curve fit setting does not raise the changed flag, so the second run can start from the
    // segmented image it already has.
    QELV_SetAbsoluteCurveFit(1.5);
    const auto before = traceLines().size();
    EXPECT_EQ(QELV_Vectorize(), 4);
    const auto lines = traceLines();
    // The log keeps growing over the whole process, so only the lines after the earlier count
    // belong to the second run.
    const std::vector<std::string> second(lines.begin() + static_cast<long>(before), lines.end());
    EXPECT_FALSE(contains(second, "--> QELV_Segmentation"));
    EXPECT_TRUE(contains(second, "-Info : delete VectorImage"));
    EXPECT_TRUE(contains(second, "-Info : delete Surfaces"));
}

TEST(VectorizeRun, FreeReleasesEverythingAndTwiceWritesOnlyItsBracket) {
    importBlocks();
    ASSERT_EQ(QELV_Vectorize(), 4);
    EXPECT_EQ(QELV_Free(), 0);
    const auto& state = conversionState();
    EXPECT_EQ(state.image, nullptr);
    EXPECT_EQ(state.segmentedImage, nullptr);
    EXPECT_EQ(state.vectorImage, nullptr);
    EXPECT_TRUE(state.surfaces.empty());
    EXPECT_EQ(QELV_GetStatus(), 6);  // status and settings are not touched
    auto lines = traceLines();
    // Six lines make up one complete release: two for the bracket and four for the objects
    // dropped.
    const std::vector<std::string> firstFree(lines.end() - 6, lines.end());
    EXPECT_EQ(firstFree, (std::vector<std::string>{"-> QELV_Free", "-Info : delete Image", "-Info : delete SegmentedImage",
                                                   "-Info : delete VectorImage", "-Info : delete Surfaces",
                                                   "-< QELV_Free (  0 s)"}));
    EXPECT_EQ(QELV_Free(), 0);
    lines = traceLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"-> QELV_Free", "-< QELV_Free (  0 s)"}));
}

TEST(VectorizeRun, AfterFreeTheInputIsMissing) {
    importBlocks();
    ASSERT_EQ(QELV_Vectorize(), 4);
    // The release leaves the changed flag as it was, cleared by the successful run, which decides
    // the path of the next call.
    QELV_Free();
    EXPECT_EQ(QELV_Vectorize(), -4);  // flag clear: no segmentation, nothing to extract
    EXPECT_EQ(QELV_GetStatus(), -4);
    EXPECT_TRUE(contains(traceLines(), "-Info : Segmented Image is missing"));
    QELV_SetLowColorThreshold(40);  // flag set: the nested segmentation finds no picture
    EXPECT_EQ(QELV_Vectorize(), -4);
    // Two hyphens mark the nested bracket, so this line shows that the segmentation was entered
    // and also closed properly when it found no picture.
    EXPECT_TRUE(contains(traceLines(), "--< QELV_Segmentation (  0 s)"));
}

TEST(VectorizeRun, AFailedOpenNeverConvertsThePreviousPicture) {
    importBlocks();
    ASSERT_EQ(QELV_Vectorize(), 4);
    // The failed open raises the changed flag, so the next run cannot skip segmentation and
    // convert the regions of the old picture.
    EXPECT_EQ(QELV_Open("missing.png"), -1);
    EXPECT_EQ(QELV_Vectorize(), -4);
    EXPECT_EQ(conversionState().segmentedImage, nullptr);
}

TEST(VectorizeRun, CancelInEachStage) {
    struct Case {
        const char* name;
        std::int32_t stage;
        bool segmentedImageLeft, surfacesLeft, vectorImageLeft;
    };
    // Results of finished stages survive a cancel. Stopping in 2 or 3 leaves nothing, stopping in
    // 4 leaves the segmented image and surfaces, and stopping in 5 also leaves a vector image that
    // is not complete.
    const Case cases[] = {
        {"growing", 2, false, false, false},
        {"merging", 3, false, false, false},
        {"contour extraction", 4, true, true, false},
        {"curve fitting", 5, true, true, true},
    };
    for (const Case& c : cases) {
        // Drops what the previous case left, so the checks below see only what this cancelled run
        // produced.
        QELV_Free();
        importBlocks();
        CancelAt cancel{c.stage};
        auto& state = conversionState();
        state.signals.setObserver(&CancelAt::observe, &cancel);
        EXPECT_EQ(QELV_Vectorize(), -3) << c.name;
        state.signals.setObserver(nullptr, nullptr);
        EXPECT_EQ(QELV_GetStatus(), -3) << c.name;
        EXPECT_EQ(state.segmentedImage != nullptr, c.segmentedImageLeft) << c.name;
        EXPECT_EQ(!state.surfaces.empty(), c.surfacesLeft) << c.name;
        EXPECT_EQ(state.vectorImage != nullptr, c.vectorImageLeft) << c.name;
        EXPECT_EQ(state.contourList, nullptr) << c.name;
        if (state.vectorImage) {
            EXPECT_FALSE(state.vectorImage->isComplete()) << c.name;
        }
        // The next run starts afresh and completes.
        const auto before = traceLines().size();
        EXPECT_EQ(QELV_Vectorize(), 4) << c.name;
        const auto lines = traceLines();
        const std::vector<std::string> next(lines.begin() + static_cast<long>(before), lines.end());
        // Leftover surfaces are dropped by the next run, so the message must appear exactly in the
        // cases that left some.
        EXPECT_EQ(contains(next, "-Info : delete Surfaces"), c.surfacesLeft) << c.name;
    }
}

}  // namespace
}  // namespace qelv
