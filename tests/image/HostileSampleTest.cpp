// The hostile sample (tests/data/hostile/): files from the mutation campaign that crash
// or hang a decoder when it runs in the calling process, and two decompression bombs.
// Through both interfaces each is refused with its reason; the test process survives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelv.h"
#include "qelv/image/PictureDecoder.h"

namespace qelv {
namespace {

const std::filesystem::path kHostile = QELV_TEST_DATA_DIR "/hostile";

std::vector<std::string> hostileFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kHostile)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// What the file's name says it does to a decoder: "crash", "hang" or "bomb".
DecodeError expectedError(const std::string& file) {
    if (file.find("-crash-") != std::string::npos) return DecodeError::DecoderCrashed;
    if (file.find("-hang-") != std::string::npos) return DecodeError::DecoderTimedOut;
    return DecodeError::Truncated;
}

class HostileSample : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileSample, DecoderInterfaceRefusesWithTheReason) {
    const std::string path = (kHostile / GetParam()).string();
    EncodedPicture input;
    input.path = path.c_str();
    DecodeOptions options;
    options.formatChoice = FormatChoice::ByContent;
    options.childSeconds = 2;  // the hanging files need not take the default 10 s here
    const DecodedPicture refused = decodePicture(input, options);
    EXPECT_EQ(refused.error, expectedError(GetParam())) << describeRefusal(path.c_str(), refused);
    EXPECT_EQ(refused.pixels, nullptr);
    EXPECT_NE(refused.reason.find(refused.error == DecodeError::Truncated ? "truncated" : "decoder"), std::string::npos)
        << refused.reason;
}

TEST_P(HostileSample, ClassicInterfaceReturnsMinusOneAndLogsTheReason) {
    const std::string path = (kHostile / GetParam()).string();
    EXPECT_EQ(QELV_Open(path.c_str()), -1);
    EXPECT_EQ(QELV_GetStatus(), QELV_STATUS_OPENED);
    std::ifstream in("qelvlogs.txt");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("cannot open " + path + ": "), std::string::npos) << log.str();
    // The conversion state holds no picture: the next run finds its input missing.
    EXPECT_EQ(QELV_Vectorize(), QELV_ERROR_INPUT_MISSING);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSample, ::testing::ValuesIn(hostileFiles()), [](const auto& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

}  // namespace
}  // namespace qelv
