// Files that appear only when complete, and replace what was there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UnwritableTargets.h"
#include "WriterFormats.h"
#include "qelv/export/OutputFile.h"

namespace qelv::test {
namespace {

namespace fs = std::filesystem;

// Drives OutputFile through opening, streaming and committing, or through destruction without a
// commit, then checks both the target's content and the number of directory entries, so a stray
// temporary file fails a test too. The paths are relative and counts such as entryCount(".") are
// absolute, so these tests need to start in an empty working directory.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(OutputFile, AppearsWithItsContentAndNothingElse) {
    fs::create_directory("out");
    {
        OutputFile file("out/picture.svg");
        ASSERT_TRUE(file.isOpen());
        file.stream() << "first line\nsecond line\n";
        // Nothing under the final name until the commit.
        EXPECT_FALSE(fs::exists("out/picture.svg"));
        ASSERT_TRUE(file.commit());
    }
    std::string content;
    ASSERT_TRUE(readFile("out/picture.svg", content));
    EXPECT_EQ(content, asTextFile("first line\nsecond line\n"));
    EXPECT_EQ(entryCount("out"), 1u);
}

TEST(OutputFile, ReplacesAnExistingFile) {
    // The old content is 10013 bytes against a few new ones, so overwriting in place without
    // truncating would leave a tail and fail the comparison.
    writeText("picture.eps", std::string(10000, 'x') + "\nold content\n");
    OutputFile file("picture.eps");
    ASSERT_TRUE(file.isOpen());
    file.stream() << "new\n";
    ASSERT_TRUE(file.commit());
    std::string content;
    ASSERT_TRUE(readFile("picture.eps", content));
    EXPECT_EQ(content, asTextFile("new\n"));
    EXPECT_EQ(entryCount("."), 1u);
}

TEST(OutputFile, UncommittedFileLeavesNothing) {
    {
        // The inner scope destroys the file without a commit before the entries are counted.
        OutputFile file("picture.ps");
        ASSERT_TRUE(file.isOpen());
        file.stream() << "half a picture";
    }
    EXPECT_EQ(entryCount("."), 0u);
}

TEST(OutputFile, FailedStreamIsNotCommitted) {
    writeText("picture.ps", "old\n");
    OutputFile file("picture.ps");
    ASSERT_TRUE(file.isOpen());
    file.stream() << "partial";
    // Setting badbit by hand simulates a failed write; commit must check the stream's state and
    // leave the old file alone.
    file.stream().setstate(std::ios::badbit);
    EXPECT_FALSE(file.commit());
    std::string content;
    ASSERT_TRUE(readFile("picture.ps", content));
    EXPECT_EQ(content, "old\n");
    EXPECT_EQ(entryCount("."), 1u);
}

// A folder in the target's place is refused before anything is written.
TEST(OutputFile, FolderInPlaceIsRefusedAndLeavesNothing) {
    // The nested folder keeps picture.svg from being empty, so removing it as an empty directory
    // could not succeed.
    fs::create_directories("picture.svg/inside");
    OutputFile file("picture.svg");
    EXPECT_FALSE(file.isOpen());
    file.stream() << "content\n";
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(fs::is_directory("picture.svg/inside"));
    EXPECT_EQ(entryCount("."), 1u);
}

TEST(OutputFile, UnwritableTargetsDoNotOpen) {
    for (const UnwritableTarget& target : unwritableTargets()) {
        // Counted afresh for each target, so entries that already exist do not matter, only ones
        // added by the attempt.
        const std::size_t before = entryCount(".");
        OutputFile file(target.path.c_str());
        EXPECT_FALSE(file.isOpen()) << target.name;
        EXPECT_FALSE(file.commit()) << target.name;
        EXPECT_FALSE(fs::exists(target.path)) << target.name;
        EXPECT_EQ(entryCount("."), before) << target.name;
        if (!target.folder.empty()) {
            EXPECT_EQ(entryCount(target.folder), 0u) << target.name;
        }
    }
}

TEST(OutputFile, WriteFileAtomicallyReportsEveryFailure) {
    EXPECT_TRUE(writeFileAtomically("ok.txt", [](std::ostream& out) { out << "x\n"; return true; }));
    EXPECT_TRUE(fs::exists("ok.txt"));
    // The callback's false is enough to fail the call, although the stream itself is good.
    EXPECT_FALSE(writeFileAtomically("writer-failed.txt", [](std::ostream&) { return false; }));
    EXPECT_FALSE(writeFileAtomically(nullptr, [](std::ostream&) { return true; }));
    EXPECT_FALSE(writeFileAtomically("", [](std::ostream&) { return true; }));
    EXPECT_FALSE(writeFileAtomically("missing/x.txt", [](std::ostream&) { return true; }));
    // Only ok.txt remains: the four failed calls left no target, temporary file or "missing"
    // folder.
    EXPECT_EQ(entryCount("."), 1u);
}

}  // namespace
}  // namespace qelv::test
