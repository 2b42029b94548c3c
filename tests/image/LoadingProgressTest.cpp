// Progress and cancel while a picture loads: the decoder reports how much of its input
// it has read, and a cancel stops it at its next read, in this process (a trusted PNG)
// and in the child (an untrusted XPM), from a file and from memory.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qelv/image/PictureDecoder.h"

namespace qelv {
namespace {

// A noisy picture (so that compression leaves it large) written by FreeImage.
void writeNoise(const char* path, FREE_IMAGE_FORMAT format, int bpp, int side) {
    FIBITMAP* rgb = FreeImage_Allocate(side, side, 24);
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y) {
        BYTE* row = FreeImage_GetScanLine(rgb, y);
        for (int x = 0; x < 3 * side; ++x) row[x] = static_cast<BYTE>(random() >> 24);
    }
    FIBITMAP* save = bpp == 8 ? FreeImage_ColorQuantizeEx(rgb, FIQ_NNQUANT, 64) : rgb;
    ASSERT_TRUE(FreeImage_Save(format, save, path, 0));
    if (save != rgb) FreeImage_Unload(save);
    FreeImage_Unload(rgb);
}

struct LoadCase {
    const char* name;
    const char* file;
    FREE_IMAGE_FORMAT format;
    int bpp;
    bool fromMemory;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadingProgress : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override {
        writeNoise(GetParam().file, GetParam().format, GetParam().bpp, 600);
        std::ifstream in(GetParam().file, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EncodedPicture input() const {
        EncodedPicture picture;
        if (GetParam().fromMemory) {
            picture.bytes = bytes_.data();
            picture.size = bytes_.size();
        } else {
            picture.path = GetParam().file;
        }
        return picture;
    }
    std::vector<std::uint8_t> bytes_;
};

TEST_P(LoadingProgress, ReportsTheShareReadUpToTheWhole) {
    std::vector<float> reports;
    DecodeOptions options;
    options.formatChoice = FormatChoice::ByContent;
    options.progress = [&](float fraction) { reports.push_back(fraction); };
    const DecodedPicture picture = decodePicture(input(), options);
    ASSERT_TRUE(picture.ok()) << GetParam().name << ": " << picture.reason;
    EXPECT_EQ(picture.width, 600);
    ASSERT_GE(reports.size(), 10u) << GetParam().name;
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]) << i;
    EXPECT_GE(reports.back(), 0.99f);
    EXPECT_LE(reports.back(), 1.0f);
}

TEST_P(LoadingProgress, CancelStopsTheDecoderAtItsNextRead) {
    std::atomic<std::uint8_t> cancel{0};
    float last = 0;
    DecodeOptions options;
    options.formatChoice = FormatChoice::ByContent;
    options.cancel = &cancel;
    options.progress = [&](float fraction) {
        last = fraction;
        if (fraction >= 0.3f) cancel.store(1);
    };
    const DecodedPicture picture = decodePicture(input(), options);
    EXPECT_EQ(picture.error, DecodeError::Cancelled) << GetParam().name << ": " << picture.reason;
    EXPECT_EQ(picture.pixels, nullptr);
    // Nothing more was read once the cancel was seen (one report may already be on its way).
    EXPECT_LT(last, 0.5f) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, LoadingProgress,
                         ::testing::Values(LoadCase{"png_file_in_process", "noise.png", FIF_PNG, 24, false},
                                           LoadCase{"png_memory_in_process", "noise.png", FIF_PNG, 24, true},
                                           LoadCase{"xpm_file_in_child", "noise.xpm", FIF_XPM, 8, false},
                                           LoadCase{"xpm_memory_in_child", "noise.xpm", FIF_XPM, 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelv
