// The shared library as a client sees it: its dynamic symbol table and binding by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cctype>
#include <iterator>
#include <set>
#include <string>

#include "qelv.h"

namespace {

const std::set<std::string> kExported = {
    "QELV_Open", "QELV_Import", "?QELV_Segmentation@@YGHXZ", "QELV_Vectorize", "QELV_Free", "QELV_ExportSVG",
    "QELV_ExportEPS", "QELV_ExportPS", "QELV_GetProgress", "QELV_GetGlobalProgress", "QELV_GetStatus",
    "QELV_Cancel", "QELV_SetLowColorThreshold", "QELV_SetHiColorThreshold", "QELV_SetMinimumArea",
    "QELV_SetAbsoluteCurveFit", "QELV_SetRelativeCurveFit", "QELV_SetLinearSimplify",
};

// Every function the reentrant interface's header declares, read from the header: the
// name before the first parenthesis after each QELV_CONVERTER_API.
std::set<std::string> converterFunctions() {
    std::ifstream header(QELV_SOURCE_DIR "/include/qelv/converter.h");
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    const std::string marker = "QELV_CONVERTER_API ";
    std::set<std::string> names;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t open = text.find('(', at);
        std::size_t begin = open;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) --begin;
        const std::string name = text.substr(begin, open - begin);
        if (name.rfind("qelv_", 0) == 0) names.insert(name);
    }
    return names;
}

TEST(Exports, DynamicSymbolTableHoldsTheEighteenAndTheReentrantFunctionsOnly) {
    const std::set<std::string> reentrant = converterFunctions();
    ASSERT_GE(reentrant.size(), 30u) << "the header's declarations were not found";
    std::set<std::string> expected = kExported;
    expected.insert(reentrant.begin(), reentrant.end());
    // The symbols a client can bind: a local entry binds nothing (the linker keeps the
    // thread-local variables of the C++ runtime linked into the library there, for
    // their relocations).
    const std::string command = "nm -D --defined-only --extern-only '" QELV_LIBRARY_PATH "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        const auto blank = text.rfind(' ');
        names.insert(text.substr(blank + 1));
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, expected);
}

TEST(Exports, SegmentationBindsOnlyByItsDecoratedName) {
    void* library = dlopen(QELV_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the test links the library at load time";
    EXPECT_EQ(dlsym(library, "QELV_Segmentation"), nullptr);
    auto* entry = reinterpret_cast<int (*)()>(dlsym(library, "?QELV_Segmentation@@YGHXZ"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), QELV_ERROR_INPUT_MISSING);  // no picture yet
    EXPECT_EQ(QELV_GetStatus(), QELV_ERROR_INPUT_MISSING);
    dlclose(library);
}

TEST(Exports, CppCallersStillCallSegmentationByName) {
    const unsigned char pixels[] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    QELV_Import(pixels, 2, 2);
    EXPECT_EQ(QELV_Segmentation(), 2);
    EXPECT_EQ(QELV_GetStatus(), QELV_STATUS_SIMPLIFYING);
}

}  // namespace
