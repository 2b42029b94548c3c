// Replacing an output as someone else who may write its folder, and its owner, would
// see it: the temporary swapped for a symbolic link between the steps of the writer,
// the table of what a replaced file keeps (mode, owner, links, hard links), and the
// trace log's refusal of anything but a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ChildProcess.h"
#include "qelv/export/OutputFile.h"
#include "qelv/platform/FileSystem.h"
#include "qelv/tracelog/TraceLog.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace qelv {
namespace {

using platform::ReplacementStep;

using test::readText;
using test::writeText;

struct stat statOf(const fs::path& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info;
}

// Temporaries left in a folder by the writer.
int leftovers(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".qelv-", 0) == 0) ++count;
    return count;
}

bool replaceWith(const char* target, const std::string& text, platform::ReplacementHook hook = nullptr, void* context = nullptr) {
    OutputFile file(target, hook, context);
    if (!file.isOpen()) return false;
    file.stream() << text;
    return file.commit();
}

// ---------------------------------------------------------------------------------
// The temporary swapped for a link to another user's private file

struct SwapContext {
    ReplacementStep step;
    std::string victim;
    bool swapped = false;
};

void swapForLink(ReplacementStep step, const std::string& temporary, void* context) {
    auto* c = static_cast<SwapContext*>(context);
    if (step != c->step) return;
    c->swapped = unlink(temporary.c_str()) == 0 && symlink(c->victim.c_str(), temporary.c_str()) == 0;
}

struct SwapCase {
    const char* name;
    ReplacementStep step;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class TemporarySwap : public ::testing::TestWithParam<SwapCase> {};

// Whatever the step, the victim keeps its bytes and mode, the target keeps its old
// content and is no link, and the export reports the failure.
TEST_P(TemporarySwap, NeitherTheVictimNorTheTargetChanges) {
    const SwapCase& c = GetParam();
    fs::create_directory("shared");
    writeText("victim", "secret\n", 0600);
    writeText("shared/out.svg", "old\n");
    SwapContext context{c.step, fs::absolute("victim").string()};
    EXPECT_FALSE(replaceWith("shared/out.svg", "<svg>new</svg>\n", &swapForLink, &context)) << c.name;
    ASSERT_TRUE(context.swapped) << c.name << ": the hook did not run";
    EXPECT_EQ(readText("victim"), "secret\n") << c.name;
    EXPECT_EQ(statOf("victim").st_mode & 07777, 0600u) << c.name;
    EXPECT_TRUE(S_ISREG(statOf("shared/out.svg").st_mode)) << c.name;
    EXPECT_EQ(readText("shared/out.svg"), "old\n") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, TemporarySwap,
                         ::testing::Values(SwapCase{"after_create", ReplacementStep::Created},
                                           SwapCase{"after_write", ReplacementStep::Written},
                                           SwapCase{"after_sync", ReplacementStep::Synced}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// What a replaced file keeps

constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 4322;

struct ModeCase {
    const char* name;
    void (*setup)();     // makes out.svg (and what it leads to) in the working folder
    bool replaced;       // the export succeeds
    const char* result;  // the file holding the new text when replaced (else must not exist,
                         // unless it is one of the setup's own files)
    mode_t mode;         // its mode bits
    bool otherOwner;     // owned by kOtherUser:kOtherGroup (needs root)
    const char* keeps;   // a file that must still hold "old\n", or nullptr
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class FileModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FileModes, ReplacementKeepsWhatTheFileWas) {
    const ModeCase& c = GetParam();
    if ((c.otherOwner || std::string(c.name) == "read_only_0444") && geteuid() != 0)
        GTEST_SKIP() << "needs root (changes owners, writes a read-only file)";
    umask(022);
    c.setup();
    const bool replaced = replaceWith("out.svg", "new\n");
    EXPECT_EQ(replaced, c.replaced) << c.name;
    if (c.replaced) {
        EXPECT_EQ(readText(c.result), "new\n") << c.name;
        const struct stat info = statOf(c.result);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
        if (c.otherOwner) {
            EXPECT_EQ(info.st_uid, kOtherUser) << c.name;
            EXPECT_EQ(info.st_gid, kOtherGroup) << c.name;
        } else {
            EXPECT_EQ(info.st_uid, geteuid()) << c.name;
        }
    }
    if (c.keeps != nullptr) {
        EXPECT_EQ(readText(c.keeps), "old\n") << c.name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        if (!entry.is_symlink() && entry.is_directory()) {
            EXPECT_EQ(leftovers(entry.path()), 0) << c.name << " in " << entry.path();
        }
    }
    EXPECT_EQ(leftovers("."), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileModes,
    ::testing::Values(
        ModeCase{"new_file", [] {}, true, "out.svg", 0644, false, nullptr},
        ModeCase{"private_0600", [] { writeText("out.svg", "old\n", 0600); }, true, "out.svg", 0600, false, nullptr},
        ModeCase{"group_0660", [] { writeText("out.svg", "old\n", 0660); }, true, "out.svg", 0660, false, nullptr},
        ModeCase{"executable_0755", [] { writeText("out.svg", "old\n", 0755); }, true, "out.svg", 0755, false, nullptr},
        // Root may write a read-only file; the new one is read-only again.
        ModeCase{"read_only_0444", [] { writeText("out.svg", "old\n", 0444); }, true, "out.svg", 0444, false, nullptr},
        ModeCase{"other_users_0640",
                 [] {
                     writeText("out.svg", "old\n", 0640);
                     [[maybe_unused]] const int ignored = chown("out.svg", kOtherUser, kOtherGroup);
                 },
                 true, "out.svg", 0640, true, nullptr},
        ModeCase{"other_users_read_only_0444",
                 [] {
                     writeText("out.svg", "old\n", 0444);
                     [[maybe_unused]] const int ignored = chown("out.svg", kOtherUser, kOtherGroup);
                 },
                 true, "out.svg", 0444, true, nullptr},
        // A link is written through: the file it names is replaced beside itself, the
        // link stays a link.
        ModeCase{"relative_link",
                 [] {
                     fs::create_directory("real");
                     writeText("real/picture.svg", "old\n", 0600);
                     fs::create_symlink("real/picture.svg", "out.svg");
                 },
                 true, "real/picture.svg", 0600, false, nullptr},
        ModeCase{"chain_of_links",
                 [] {
                     fs::create_directories("real/deeper");
                     writeText("real/deeper/picture.svg", "old\n", 0640);
                     fs::create_symlink("deeper/picture.svg", "real/step.svg");  // relative to real/
                     fs::create_symlink("real/step.svg", "out.svg");
                 },
                 true, "real/deeper/picture.svg", 0640, false, nullptr},
        ModeCase{"absolute_link",
                 [] {
                     fs::create_directory("real");
                     writeText("real/picture.svg", "old\n", 0644);
                     fs::create_symlink(fs::absolute("real/picture.svg"), "out.svg");
                 },
                 true, "real/picture.svg", 0644, false, nullptr},
        ModeCase{"link_to_a_new_name",
                 [] { fs::create_symlink("missing.svg", "out.svg"); }, false, nullptr, 0, false, nullptr},
        ModeCase{"link_loop",
                 [] {
                     fs::create_symlink("loop.svg", "out.svg");
                     fs::create_symlink("out.svg", "loop.svg");
                 },
                 false, nullptr, 0, false, nullptr},
        ModeCase{"link_to_a_folder",
                 [] {
                     fs::create_directory("folder");
                     fs::create_symlink("folder", "out.svg");
                 },
                 false, nullptr, 0, false, nullptr},
        ModeCase{"fifo", [] { mkfifo("out.svg", 0644); }, false, nullptr, 0, false, nullptr},
        ModeCase{"link_to_a_fifo",
                 [] {
                     mkfifo("pipe", 0644);
                     fs::create_symlink("pipe", "out.svg");
                 },
                 false, nullptr, 0, false, nullptr},
        // The replacement is a new file: a second name of the old one keeps the old text.
        ModeCase{"hard_link",
                 [] {
                     writeText("out.svg", "old\n", 0640);
                     fs::create_hard_link("out.svg", "twin.svg");
                 },
                 true, "out.svg", 0640, false, "twin.svg"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(FileModes, RefusedLinksCreateNothing) {
    fs::create_symlink("missing.svg", "out.svg");
    EXPECT_FALSE(replaceWith("out.svg", "new\n"));
    EXPECT_FALSE(fs::exists("missing.svg"));
    EXPECT_TRUE(fs::is_symlink("out.svg"));
}

// Root may write any file, so the refusal of a file the process may not write is tried
// from a child that has given up root for "nobody", in a folder everybody may write.
TEST(FileModes, AnUnprivilegedUserReplacesNoFileItMayNotWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    constexpr uid_t kNobody = 65534;
    fs::create_directory("shared");
    ASSERT_EQ(chmod("shared", 0777), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    writeText("shared/read-only.svg", "old\n", 0444);
    writeText("shared/roots.svg", "old\n", 0644);
    const test::ChildResult child = test::runInChild([](test::ChildChannel&) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 9;
        int faults = 0;
        if (replaceWith("shared/read-only.svg", "new\n")) faults |= 1;
        if (replaceWith("shared/roots.svg", "new\n")) faults |= 2;
        if (!replaceWith("shared/mine.svg", "new\n")) faults |= 4;
        return faults;
    });
    ASSERT_TRUE(child.exited) << child.stderrText;
    EXPECT_EQ(child.status, 0) << "1, 2: another user's file was replaced; 4: a new file was refused; 9: not nobody";
    EXPECT_EQ(readText("shared/read-only.svg"), "old\n");
    EXPECT_EQ(readText("shared/roots.svg"), "old\n");
    EXPECT_EQ(statOf("shared/mine.svg").st_uid, kNobody);
    EXPECT_EQ(leftovers("shared"), 0);
}

// In a sticky folder that everybody may write (/tmp), a link planted by another user is
// not followed, as the kernel's protected_symlinks rule would have it.
TEST(FileModes, AnotherUsersLinkInAStickySharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the link to another user";
    fs::create_directory("tmp");
    ASSERT_EQ(chmod("tmp", 01777), 0);
    writeText("victim", "secret\n", 0600);
    fs::create_symlink(fs::absolute("victim"), "tmp/out.svg");
    ASSERT_EQ(lchown("tmp/out.svg", kOtherUser, kOtherGroup), 0);
    EXPECT_FALSE(replaceWith("tmp/out.svg", "new\n"));
    EXPECT_EQ(readText("victim"), "secret\n");
    // The same link of our own is followed.
    ASSERT_EQ(lchown("tmp/out.svg", geteuid(), getegid()), 0);
    EXPECT_TRUE(replaceWith("tmp/out.svg", "new\n"));
    EXPECT_EQ(readText("victim"), "new\n");
    EXPECT_EQ(statOf("victim").st_mode & 07777, 0600u);
}

// ---------------------------------------------------------------------------------
// The trace log

TEST(TraceLogFile, PlantedLinkIsNotFollowedAndTheLogStaysSilent) {
    writeText("victim", "secret\n", 0600);
    fs::create_symlink(fs::absolute("victim"), "qelvlogs.txt");
    {
        TraceLog log(4, "qelvlogs.txt");
        log.enter("QELV_Open");
        log.message("Info", "still working");
        log.leave();
        EXPECT_EQ(log.depth(), 0u);
    }
    EXPECT_EQ(readText("victim"), "secret\n");
    EXPECT_TRUE(fs::is_symlink("qelvlogs.txt"));
}

TEST(TraceLogFile, FifoIsNeitherWaitedForNorWritten) {
    ASSERT_EQ(mkfifo("qelvlogs.txt", 0644), 0);
    // Opening a FIFO for writing without O_NONBLOCK would wait here for a reader.
    std::FILE* file = platform::openTraceFile("qelvlogs.txt");
    EXPECT_EQ(file, nullptr);
    if (file != nullptr) std::fclose(file);
}

TEST(TraceLogFile, NewFileHonoursTheUmaskAndIsNotInherited) {
    umask(027);
    std::FILE* file = platform::openTraceFile("qelvlogs.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(statOf("qelvlogs.txt").st_mode & 07777, 0640u);
    EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
    std::fclose(file);
}

TEST(TraceLogFile, ExistingFileIsEmptiedAndGetsTheBanner) {
    writeText("qelvlogs.txt", std::string(5000, 'x') + "\n", 0600);
    { TraceLog log(4, "qelvlogs.txt"); }
    EXPECT_EQ(readText("qelvlogs.txt"), "MORANDE BNX LIB - Build date : 26.02.2003\n");
    EXPECT_EQ(statOf("qelvlogs.txt").st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace qelv
