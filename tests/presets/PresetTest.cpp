// --preset NAME: the same file as the preset's values given one by one; values given
// explicitly win over the preset wherever they stand; an unknown name is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Presets.h"

namespace qelv::test {
namespace {

const std::string kLogo = std::string(QELV_SOURCE_DIR) + "/examples/logo.png";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the command in the test's working directory; returns its exit status and puts
// its standard error into errors.
int run(const std::string& arguments, std::string* errors = nullptr) {
    const int status = std::system((std::string(QELV_CLI_PATH) + " -q " + arguments + " 2> stderr.txt").c_str());
    if (errors) *errors = readFile("stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string optionsOf(const cli::Preset& preset) {
    std::string options;
    for (const cli::PresetSetting& setting : preset.settings) {
        std::string name = setting.name;
        for (char& c : name) c = c == '_' ? '-' : c;
        options += " --" + name + " " + setting.value;
    }
    return options;
}

TEST(Preset, EveryPresetIsItsValuesGivenOneByOne) {
    ASSERT_EQ(cli::presetNames(), "photo, logo, lineart, pixelart");
    for (const cli::Preset& preset : cli::presets()) {
        ASSERT_EQ(run("--preset " + preset.name + " " + kLogo + " -o preset.svg"), 0) << preset.name;
        ASSERT_EQ(run(optionsOf(preset) + " " + kLogo + " -o explicit.svg"), 0) << preset.name;
        ASSERT_EQ(run(kLogo + " -o defaults.svg"), 0);
        EXPECT_EQ(readFile("preset.svg"), readFile("explicit.svg")) << preset.name;
        EXPECT_NE(readFile("preset.svg"), readFile("defaults.svg")) << preset.name << " changes nothing";
    }
}

TEST(Preset, ExplicitValuesWinWhereverTheyStand) {
    // photo sets the low colour threshold to 40; 60 given before or after it wins.
    ASSERT_EQ(run("--preset photo --low-color-threshold 60 " + kLogo + " -o after.svg"), 0);
    ASSERT_EQ(run("--low-color-threshold 60 --preset photo " + kLogo + " -o before.svg"), 0);
    ASSERT_EQ(run("--low-color-threshold 60 --minimum-area 30 --rel-curve-fit 0.5 " + kLogo + " -o explicit.svg"), 0);
    EXPECT_EQ(readFile("after.svg"), readFile("explicit.svg"));
    EXPECT_EQ(readFile("before.svg"), readFile("explicit.svg"));
}

TEST(Preset, UnknownNameIsRefused) {
    std::string errors;
    EXPECT_EQ(run("--preset poster " + kLogo + " -o x.svg", &errors), 2);
    EXPECT_NE(errors.find("--preset: unknown preset 'poster' (photo, logo, lineart, pixelart)"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists("x.svg"));
}

}  // namespace
}  // namespace qelv::test
