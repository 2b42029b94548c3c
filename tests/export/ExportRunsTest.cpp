// QELV_ExportSVG, QELV_ExportEPS and QELV_ExportPS over the conversion state: refusals,
// unwritable files, replaced files, the title line and the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "ExportFixtures.h"
#include "UnwritableTargets.h"
#include "WriterFormats.h"
#include "qelv.h"
#include "qelv/interface/ConversionState.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#endif

namespace qelv::test {
namespace {

namespace fs = std::filesystem;

struct ExportEntry {
    const char* name;
    int(QELV_CALL* run)(const char*);  // __stdcall on 32-bit Windows
    const WriterFormat* format;
    const char* bracket;  // the trace bracket the export opens
};
void PrintTo(const ExportEntry& entry, std::ostream* out) { *out << entry.name; }

std::vector<ExportEntry> exportEntries() {
    const auto& formats = writerFormats();
    return {{"SVG", &QELV_ExportSVG, &formats[0], "QELV_ExportSVG"},
            {"EPS", &QELV_ExportEPS, &formats[1], "QELV_ExportEPS"},
            {"PS", &QELV_ExportPS, &formats[2], "QELV_ExportEPS"}};
}

// Puts the picture into the process's conversion state as a finished run leaves it.
void installPicture(const PictureLayout& layout, bool complete = true) {
    ConversionState& state = conversionState();
    state.vectorImage.reset();
    state.surfaces = layout.makeSurfaces();
    state.vectorImage = layout.makeImage(state.surfaces, complete);
    state.setStatus(kStatusFinished);
}

std::string fileText(const std::string& path) {
    std::string content;
    readFile(path, content);
    return content;
}

std::string logText() { return fileText("qelvlogs.txt"); }

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ExportRun : public ::testing::TestWithParam<ExportEntry> {};

TEST_P(ExportRun, WritesTheWriterOutputAndReplacesAnExistingFile) {
    const ExportEntry& entry = GetParam();
    installPicture(sharedCurve());
    const std::string path = std::string("picture") + entry.format->extension;
    writeText(path, std::string(20000, '%') + "\n");
    ASSERT_EQ(entry.run(path.c_str()), 0);
    EXPECT_EQ(QELV_GetStatus(), QELV_STATUS_FINISHED);
    const std::string expected = asTextFile(render(*entry.format, *conversionState().vectorImage, path.c_str()));
    const std::string difference = firstDifference(expected, fileText(path));
    EXPECT_TRUE(difference.empty()) << difference;
    // Exactly the picture and the trace log: no temporary file stays behind.
    EXPECT_EQ(entryCount("."), 2u);
    EXPECT_NE(logText().find(std::string("> ") + entry.bracket), std::string::npos) << logText();
    EXPECT_EQ(logText().find("QELV_ExportPS"), std::string::npos) << logText();
}

TEST_P(ExportRun, WithoutVectorImageIsRefused) {
    const ExportEntry& entry = GetParam();
    conversionState().vectorImage.reset();
    EXPECT_EQ(entry.run("never.out"), QELV_ERROR_INPUT_MISSING);
    EXPECT_EQ(QELV_GetStatus(), QELV_ERROR_INPUT_MISSING);
    EXPECT_FALSE(fs::exists("never.out"));
}

// A cancelled fitting leaves contours unfitted: refused like a missing picture, and an
// existing file keeps its content.
TEST_P(ExportRun, IncompleteVectorImageIsRefused) {
    const ExportEntry& entry = GetParam();
    installPicture(sharedCurve(), /*complete=*/false);
    writeText("kept.out", "earlier export\n");
    EXPECT_EQ(entry.run("kept.out"), QELV_ERROR_INPUT_MISSING);
    EXPECT_EQ(QELV_GetStatus(), QELV_ERROR_INPUT_MISSING);
    EXPECT_EQ(fileText("kept.out"), "earlier export\n");
    EXPECT_EQ(entry.run("never.out"), QELV_ERROR_INPUT_MISSING);
    EXPECT_FALSE(fs::exists("never.out"));
}

TEST_P(ExportRun, UnwritablePathGivesMinusFiveAndNoFile) {
    const ExportEntry& entry = GetParam();
    installPicture(exampleSquare(packed(255, 0, 0)));
    for (const UnwritableTarget& target : unwritableTargets()) {
        const std::string path = target.path + entry.format->extension;
        conversionState().setStatus(kStatusFinished);
        EXPECT_EQ(entry.run(path.c_str()), QELV_ERROR_OUTPUT_UNWRITABLE) << target.name;
        EXPECT_EQ(QELV_GetStatus(), QELV_ERROR_OUTPUT_UNWRITABLE) << target.name;
        EXPECT_FALSE(fs::exists(path)) << target.name;
        if (!target.folder.empty()) {
            EXPECT_EQ(entryCount(target.folder), 0u) << target.name;
        }
        EXPECT_NE(logText().find("Info : cannot write " + path), std::string::npos) << target.name << "\n" << logText();
    }
    // A path that names an existing folder: the file is written, cannot be renamed
    // over the folder, and is removed again.
    fs::create_directory("folder.out");
    const std::size_t before = entryCount(".");
    EXPECT_EQ(entry.run("folder.out"), QELV_ERROR_OUTPUT_UNWRITABLE);
    EXPECT_TRUE(fs::is_directory("folder.out"));
    EXPECT_EQ(entryCount("."), before);
    EXPECT_EQ(entry.run(nullptr), QELV_ERROR_OUTPUT_UNWRITABLE);
}

#if !defined(_WIN32)
// Root writes into any folder whatever its mode bits, so the read-only folder itself is
// tried from a child process that has given up root for the user "nobody".
TEST_P(ExportRun, ReadOnlyFolderForAnUnprivilegedUser) {
    const ExportEntry& entry = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "not root: the read-only folder is among the unwritable targets";
    installPicture(exampleSquare(packed(255, 0, 0)));
    ASSERT_EQ(chmod(".", 0755), 0);
    fs::create_directory("read-only");
    ASSERT_EQ(chmod("read-only", 0555), 0);
    const std::string path = std::string("read-only/out") + entry.format->extension;
    const test::ChildResult child = test::runInChild([&](test::ChildChannel&) {
        constexpr uid_t kNobody = 65534;
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 3;
        const int result = entry.run(path.c_str());
        return result == QELV_ERROR_OUTPUT_UNWRITABLE && QELV_GetStatus() == QELV_ERROR_OUTPUT_UNWRITABLE ? 0 : 1;
    });
    ASSERT_TRUE(child.exited) << child.stderrText;
    EXPECT_EQ(child.status, 0) << "1: the export did not give -5, 3: could not become nobody";
    EXPECT_EQ(entryCount("read-only"), 0u);
    EXPECT_NE(logText().find("Info : cannot write " + path), std::string::npos) << logText();
}
#endif

// A line break in the file name must not start a new line of the document. Windows
// refuses such names, so there the title is checked on the writer's stream alone.
TEST_P(ExportRun, ControlCharactersOfThePathStayOnTheTitleLine) {
    const ExportEntry& entry = GetParam();
    installPicture(exampleSquare(packed(255, 0, 0)));
    const std::string path = std::string("two\nlines\r\tand\x7f") + entry.format->extension;
    std::vector<std::string> documents = {render(*entry.format, *conversionState().vectorImage, path.c_str())};
#if !defined(_WIN32)
    ASSERT_EQ(entry.run(path.c_str()), 0);
    documents.push_back(fileText(path));
#endif
    for (const std::string& document : documents) {
        const auto lines = splitLines(document);
        ASSERT_GE(lines.size(), 3u);
        if (std::string(entry.name) == "SVG") {
            EXPECT_EQ(lines[1].substr(0, 4), "<svg");
            EXPECT_EQ(lines.size(), 4u);
            continue;
        }
        std::size_t titles = 0;
        for (const std::string& line : lines) titles += line.rfind("%%Title:", 0) == 0 ? 1 : 0;
        EXPECT_EQ(titles, 1u);
        EXPECT_EQ(lines[1], std::string("%%Title: two lines  and ") + entry.format->extension);
        EXPECT_EQ(lines[2], "%%Creator: QELV");
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ExportRun, ::testing::ValuesIn(exportEntries()),
                         [](const auto& info) { return std::string(info.param.name); });

// Finds a locale whose decimal separator is a comma: an installed one, or one compiled
// with localedef into the working directory from the locale sources.
std::string commaLocale() {
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                                "de_DE",       "de-DE",      "German_Germany.1252"};
    for (const char* name : candidates) {
        if (std::setlocale(LC_ALL, name) != nullptr && std::string(std::localeconv()->decimal_point) == ",") {
            std::setlocale(LC_ALL, "C");
            return name;
        }
    }
    std::setlocale(LC_ALL, "C");
#if !defined(_WIN32)
    fs::create_directory("locales");
    if (std::system("localedef -i de_DE -f UTF-8 locales/de_DE.UTF-8 >/dev/null 2>&1") == 0) {
        setenv("LOCPATH", (fs::current_path() / "locales").c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::string(std::localeconv()->decimal_point) == ",") {
            std::setlocale(LC_ALL, "C");
            return "de_DE.UTF-8";
        }
    }
#endif
    std::setlocale(LC_ALL, "C");
    return std::string();
}

// German number punctuation for iostreams: 1.234.567,5.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Under a host's comma locale (C and C++ alike) every file is byte for byte the one
// written in the C locale.
TEST(ExportLocale, CommaLocaleGivesIdenticalFiles) {
    const std::string comma = commaLocale();
    if (comma.empty()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not build de_DE.UTF-8 "
                        "(install the Debian package 'locales')";
    }
    installPicture(numberPaths());
    // The same file name both times, since the title line carries it.
    std::vector<std::string> inC;
    for (const ExportEntry& entry : exportEntries()) {
        const std::string path = std::string("out") + entry.format->extension;
        ASSERT_EQ(entry.run(path.c_str()), 0) << entry.name;
        inC.push_back(fileText(path));
        EXPECT_NE(inC.back().find("12.5"), std::string::npos) << entry.name;
    }
    ASSERT_NE(std::setlocale(LC_ALL, comma.c_str()), nullptr);
    // The C++ side gets a comma and digit grouping of its own making (the locale owns
    // the facet), so it does not depend on which locales libstdc++ can load.
    std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    // Both locales really are in force: printf and iostreams now write commas.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.4g", 12.5);
    EXPECT_STREQ(probe, "12,5");
    std::ostringstream streamProbe;
    streamProbe << 1234567 << ' ' << 12.5;
    EXPECT_EQ(streamProbe.str(), "1.234.567 12,5");
    std::vector<std::string> inComma;
    for (const ExportEntry& entry : exportEntries()) {
        const std::string path = std::string("out") + entry.format->extension;
        const int result = entry.run(path.c_str());
        inComma.push_back(fileText(path));
        EXPECT_EQ(result, 0) << entry.name;
    }
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    for (std::size_t k = 0; k < inC.size(); ++k) {
        const std::string difference = firstDifference(inC[k], inComma[k]);
        EXPECT_TRUE(difference.empty()) << exportEntries()[k].name << " under " << comma << ": " << difference;
    }
}

}  // namespace
}  // namespace qelv::test
