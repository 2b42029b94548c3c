// Exports that cannot be written: a full file system (a small tmpfs filled up, and a
// full-disk device node like /dev/full), a read-only folder, a folder that disappears
// between two exports, and a FIFO. Each gives -5 with status -5, leaves no partial file,
// and leaves the conversion usable: the next export elsewhere writes the same bytes as
// before. And an attacker who may write the output folder swaps the temporary for a
// link to a private file while exports run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qelv.h"

namespace fs = std::filesystem;

namespace qelv {
namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's text without the PostScript title comment, which names the file itself.
std::string withoutTitle(const std::string& text) {
    const std::size_t at = text.find("%%Title:");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

std::set<std::string> folderListing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

struct ExportKind {
    const char* name;
    int (*run)(const char*);
    const char* ending;  // the last text of a complete file
};
const ExportKind kExports[] = {
    {"svg", &QELV_ExportSVG, "</svg>\n"},
    {"eps", &QELV_ExportEPS, "%%EOF\n"},
    {"ps", &QELV_ExportPS, "%%EOF\n"},
};

// A 60 x 40 picture of stripes and discs: a few dozen areas, an SVG of several KB.
void convertPicture() {
    constexpr int w = 60, h = 40;
    std::vector<unsigned char> pixels(w * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &pixels[(y * w + x) * 3];
            const bool disc = ((x % 20) - 10) * ((x % 20) - 10) + ((y % 20) - 10) * ((y % 20) - 10) < 40;
            p[0] = disc ? 220 : static_cast<unsigned char>((x / 6) % 2 * 200);
            p[1] = disc ? 30 : 120;
            p[2] = static_cast<unsigned char>((y / 8) % 2 * 180);
        }
    }
    QELV_Import(pixels.data(), w, h);
    ASSERT_GT(QELV_Vectorize(), 1);
}

class ExportFault : public ::testing::Test {
protected:
    void SetUp() override {
        convertPicture();
        base_ = fs::absolute("faults");
        fs::create_directories(base_ / "good");
        for (const auto& kind : kExports) {
            const fs::path path = base_ / "good" / (std::string("reference.") + kind.name);
            ASSERT_EQ(kind.run(path.c_str()), 0) << kind.name;
            reference_.push_back(withoutTitle(readText(path)));
            ASSERT_TRUE(reference_.back().ends_with(kind.ending)) << kind.name;
        }
    }
    void TearDown() override {
        for (const auto& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
        std::error_code error;
        fs::remove_all(base_, error);
    }

    // A tmpfs of the given size in KB at a new folder; empty when mounting is not allowed.
    fs::path mountTmpfs(const char* name, int kilobytes, bool readOnly) {
        const fs::path at = base_ / name;
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return {};
        mounts_.push_back(at);
        if (readOnly && mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str()) != 0) return {};
        return at;
    }

    // The export fails with -5 and status -5, the folder holds what it held before, and
    // an export elsewhere afterwards still writes the reference bytes.
    void expectRefusedThenUsable(const ExportKind& kind, std::size_t index, const fs::path& target, const char* fault) {
        const fs::path folder = target.parent_path();
        const auto before = folderListing(folder);
        EXPECT_EQ(kind.run(target.c_str()), -5) << fault << ", " << kind.name;
        EXPECT_EQ(QELV_GetStatus(), -5) << fault << ", " << kind.name;
        EXPECT_EQ(folderListing(folder), before) << fault << ", " << kind.name << ": a file was left behind";

        const fs::path again = base_ / "good" / (std::string("again.") + kind.name);
        ASSERT_EQ(kind.run(again.c_str()), 0) << "export after the fault " << fault << ", " << kind.name;
        EXPECT_EQ(withoutTitle(readText(again)), reference_[index]) << "export after the fault " << fault << ", " << kind.name;
    }

    fs::path base_;
    std::vector<std::string> reference_;
    std::vector<fs::path> mounts_;
};

TEST_F(ExportFault, FullFileSystem) {
    const fs::path disk = mountTmpfs("full", 64, false);
    if (disk.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    // Fill it up to the last block.
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    for (std::size_t i = 0; i < std::size(kExports); ++i) {
        const fs::path target = disk / (std::string("picture.") + kExports[i].name);
        expectRefusedThenUsable(kExports[i], i, target, "full tmpfs");
    }
}

// A full-disk device where the picture is to go: writing to /dev/full fails with ENOSPC.
// The node is made here (same device numbers) so that a faulty export can never
// replace the system's /dev/full.
TEST_F(ExportFault, FullDiskDevice) {
    const fs::path folder = base_ / "devices";
    fs::create_directories(folder);
    const fs::path node = folder / "full";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot make a device node here";
    for (std::size_t i = 0; i < std::size(kExports); ++i) {
        expectRefusedThenUsable(kExports[i], i, node, "full-disk device");
        struct stat info {};
        ASSERT_EQ(stat(node.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << kExports[i].name << ": the device node was replaced by a file";
    }
}

// Permission bits do not stop root, so as root the folder is a tmpfs mounted read-only;
// other users get a folder without write permission.
TEST_F(ExportFault, ReadOnlyFolder) {
    fs::path folder;
    if (geteuid() == 0) {
        folder = mountTmpfs("readonly", 64, true);
        if (folder.empty()) GTEST_SKIP() << "cannot mount a read-only tmpfs here";
    } else {
        folder = base_ / "readonly";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (std::size_t i = 0; i < std::size(kExports); ++i) {
        const fs::path target = folder / (std::string("picture.") + kExports[i].name);
        expectRefusedThenUsable(kExports[i], i, target, "read-only folder");
    }
    if (geteuid() != 0) fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(ExportFault, FolderRemovedBetweenExports) {
    for (std::size_t i = 0; i < std::size(kExports); ++i) {
        const fs::path folder = base_ / (std::string("vanishing-") + kExports[i].name);
        fs::create_directories(folder);
        const fs::path target = folder / (std::string("picture.") + kExports[i].name);
        ASSERT_EQ(kExports[i].run(target.c_str()), 0) << kExports[i].name;
        EXPECT_EQ(withoutTitle(readText(target)), reference_[i]) << kExports[i].name;
        fs::remove_all(folder);

        EXPECT_EQ(kExports[i].run(target.c_str()), -5) << kExports[i].name;
        EXPECT_EQ(QELV_GetStatus(), -5) << kExports[i].name;
        EXPECT_FALSE(fs::exists(folder)) << kExports[i].name << ": the export made the folder again";
        const fs::path again = base_ / "good" / (std::string("again.") + kExports[i].name);
        ASSERT_EQ(kExports[i].run(again.c_str()), 0) << kExports[i].name;
        EXPECT_EQ(withoutTitle(readText(again)), reference_[i]) << kExports[i].name;
    }
}

// A FIFO in the output's place: the export neither waits for a reader nor writes into
// it. (Opened for writing, it would block until a reader comes.) The alarm ends a
// blocked test process instead of letting it hang.
TEST_F(ExportFault, FifoIsRefusedWithoutWaiting) {
    const fs::path folder = base_ / "fifos";
    fs::create_directories(folder);
    for (std::size_t i = 0; i < std::size(kExports); ++i) {
        const fs::path fifo = folder / (std::string("picture.") + kExports[i].name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        alarm(20);
        expectRefusedThenUsable(kExports[i], i, fifo, "FIFO");
        alarm(0);
        struct stat info {};
        ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << kExports[i].name << ": the FIFO was replaced";
    }
}

// Someone else who may write the output folder (a shared folder everybody may write)
// watches it with inotify and, the moment a temporary file appears, puts a link to a
// private file in its place (the attack against a root-run export into a shared upload
// folder). For a bounded number of exports: the private file keeps its bytes, an export
// that reports success has put a regular file in place, and a link of the attacker's
// that still reached the output's name is not followed by the next export.
TEST_F(ExportFault, TemporarySwappedByAWatchingAttacker) {
    constexpr uid_t kAttacker = 4321;
    const fs::path shared = base_ / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const fs::path victim = base_ / "victim";
    std::ofstream(victim) << "secret\n";
    chmod(victim.c_str(), 0600);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, shared.c_str(), IN_CREATE), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread attacker([&] {
        std::set<std::string> linked;  // its own links raise events too
        alignas(inotify_event) char events[8192];
        while (!stop.load()) {
            // Spinning, not polling: the faster the swap, the better the attack.
            const ssize_t length = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || std::strncmp(event->name, ".qelv-", 6) != 0) continue;
                if (!linked.insert(event->name).second) continue;
                const fs::path temporary = shared / event->name;
                if (unlink(temporary.c_str()) == 0 && symlink(victim.c_str(), temporary.c_str()) == 0) {
                    // The tests run as root; the link is made another user's, as an attacker's would be.
                    [[maybe_unused]] const int ignored = lchown(temporary.c_str(), kAttacker, kAttacker);
                    ++swaps;
                }
            }
        }
    });
    const fs::path target = shared / "picture.svg";
    const auto victimIntact = [&] { return readText(victim) == "secret\n"; };
    int run = 0, linksAtTheOutput = 0;
    for (; run < 400 && swaps.load() < 40; ++run) {
        const int result = QELV_ExportSVG(target.c_str());
        if (!victimIntact()) {
            ADD_FAILURE() << "the private file was overwritten by export " << run;
            break;
        }
        struct stat info {};
        const bool link = lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        if (result == 0 && link) {
            ADD_FAILURE() << "export " << run << " reported success but put the attacker's link in place";
            break;
        }
        if (link) {
            // Slipped in between the writer's check and its rename: never followed.
            ++linksAtTheOutput;
            EXPECT_EQ(QELV_ExportSVG(target.c_str()), -5) << "export after " << run;
            if (!victimIntact()) {
                ADD_FAILURE() << "the private file was overwritten through the link at the output, after export " << run;
                break;
            }
        }
        // The attacker's links are removed here so the folder stays small.
        for (const auto& entry : fs::directory_iterator(shared))
            if (entry.is_symlink()) fs::remove(entry.path());
    }
    stop = true;
    attacker.join();
    close(watch);
    std::printf("attacker: %d swaps in %d exports, %d of its links reached the output's name\n", swaps.load(), run,
                linksAtTheOutput);
    EXPECT_GT(swaps.load(), 0) << "the attacker never reached a temporary file: the test proved nothing";
    struct stat info {};
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace qelv
