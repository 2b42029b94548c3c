// The qelv command against hostile files and interruptions: SIGTERM at any moment of a
// conversion with existing outputs, FIFOs as input and output, links in an output's
// place, a planted trace-log link, -o paths that leave --output-dir, and file names
// that are not UTF-8 in the JSON report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "LongPicture.h"
#include "MiniJson.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace qelv {
namespace {

using test::CliResult;
using test::JsonReader;
using test::runQelv;
using Clock = std::chrono::steady_clock;

const std::string kRose = std::string(QELV_TEST_DATA_DIR) + "/rose.png";  // 70x46 photo

using test::readText;
using test::writeText;

std::string describe(const CliResult& r) {
    return "exit " + std::to_string(r.status) + (r.exited ? "" : " (killed)") + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Staging and temporary files left in a folder.
int leftovers(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".qelv-", 0) == 0) ++count;
    return count;
}

// qelv started with its output streams on /dev/null, to be signalled and waited for
// with a bound (a hang must fail the test, not stall it).
class BoundedRun {
public:
    // input: the child's standard input (-1: this process's).
    explicit BoundedRun(const std::vector<std::string>& args, int input = -1) {
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (input >= 0) dup2(input, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            test::execCli(args);
        }
    }
    ~BoundedRun() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BoundedRun(const BoundedRun&) = delete;
    BoundedRun& operator=(const BoundedRun&) = delete;

    void signal(int number) const { kill(pid_, number); }

    // The exit status, or -1 when the process did not end within limit (it is killed).
    int waitAtMost(std::chrono::milliseconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        int wstatus = 0;
        while (Clock::now() < end) {
            if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Liveness bound after a signal: far above the 800 ms grace, so that only a hang fails.
constexpr std::chrono::milliseconds kHang{5000};

// ---------------------------------------------------------------------------------
// A signal ends the command also where no cancel point is reached

// Reading a picture from a pipe whose writer neither writes nor closes: the command
// waits in poll() and looks for a signal every 100 ms, so the picture is cancelled (the
// grace timer stays as the fallback). The bound is a hang detector; the measured time
// is printed.
TEST(CommandFault, SigtermEndsACommandBlockedOnStandardInput) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    BoundedRun qelv({"-q", "-", "-o", "never.svg"}, pipeEnds[0]);
    close(pipeEnds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the read
    const Clock::time_point signalled = Clock::now();
    qelv.signal(SIGTERM);
    const int status = qelv.waitAtMost(kHang);
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    close(pipeEnds[1]);
    ASSERT_NE(status, -1) << "still running " << kHang.count() << " ms after SIGTERM";
    EXPECT_EQ(status, 130);
    EXPECT_FALSE(fs::exists("never.svg"));
    EXPECT_EQ(leftovers("."), 0);
    std::printf("blocked on standard input: exit %d %.3f s after SIGTERM\n", status, seconds);
}

// ---------------------------------------------------------------------------------
// A cancel never loses an existing output

// SIGTERM at random moments of runs that replace three existing outputs, half of them
// aimed into the export step (where a cancel used to delete the files written so far,
// old ones included). Every output is afterwards either its old text or the complete
// new file, never missing; nothing of the staging is left.
TEST(CommandFault, SigtermAtAnyMomentKeepsEveryOutputOldOrCompleteNew) {
    const std::string picture = test::writeLongPicture("picture.bmp", 1000);
    ASSERT_FALSE(picture.empty());
    const std::vector<std::string> outputs = {"a.svg", "b.eps", "c.ps"};
    const std::vector<std::string> args = {"--json", "-q", picture, "-o", "a.svg", "-o", "b.eps", "-o", "c.ps"};

    // One run without a signal gives the new files and the duration of each step.
    const CliResult reference = runQelv(args);
    ASSERT_TRUE(reference.exited && reference.status == 0) << describe(reference);
    const test::JsonValue report = JsonReader::parse(reference.out.substr(0, reference.out.find('\n')));
    const double total = report.at("seconds").at("total").number;
    const double exportSeconds = report.at("seconds").at("export").number;
    std::vector<std::string> fresh;
    for (const std::string& output : outputs) fresh.push_back(readText(output));
    EXPECT_NE(fresh[1].find("%%Title: b.eps\n"), std::string::npos) << "the title names the requested file";

    std::mt19937 random(14);
    int cancelled = 0, completed = 0, replaced = 0;
    double slowest = 0;
    constexpr int kRuns = 24;
    for (int run = 0; run < kRuns; ++run) {
        for (const std::string& output : outputs) writeText(output, "old " + output + "\n", 0600);
        // The process needs some milliseconds to start before its own clock runs.
        const double from = run % 2 == 0 ? 0.0 : std::max(0.0, total - exportSeconds - 0.01);
        const double delay = std::uniform_real_distribution<double>(from, total + 0.02)(random);
        BoundedRun qelv(args);
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        const Clock::time_point signalled = Clock::now();
        qelv.signal(SIGTERM);
        const int status = qelv.waitAtMost(kHang);
        ASSERT_NE(status, -1) << "run " << run << ": still running " << kHang.count() << " ms after SIGTERM";
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - signalled).count());
        // 128 + SIGTERM: the signal came before the command had set up its handlers
        // (still starting up), so the default action ended it; the outputs must hold all the same.
        EXPECT_TRUE(status == 130 || status == 0 || status == 128 + SIGTERM) << "run " << run << ": exit " << status;
        (status == 0 ? completed : cancelled) += 1;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            ASSERT_TRUE(fs::exists(outputs[i])) << "run " << run << " (signal after " << delay << " s): " << outputs[i] << " is gone";
            const std::string text = readText(outputs[i]);
            const bool old = text == "old " + outputs[i] + "\n";
            EXPECT_TRUE(old || text == fresh[i]) << "run " << run << ": " << outputs[i] << " is neither old nor complete";
            if (!old) {
                ++replaced;
                struct stat info {};
                stat(outputs[i].c_str(), &info);
                EXPECT_EQ(info.st_mode & 07777, 0600u) << "run " << run << ": " << outputs[i] << " lost its mode";
            }
        }
        EXPECT_EQ(leftovers("."), 0) << "run " << run << " (signal after " << delay << " s)";
    }
    std::printf("%d runs: %d cancelled, %d completed before the signal, %d outputs replaced; slowest exit %.3f s after SIGTERM\n",
                kRuns, cancelled, completed, replaced, slowest);
    EXPECT_GT(cancelled, 0);
}

// ---------------------------------------------------------------------------------
// Files that are refused

struct RefusalCase {
    const char* name;
    void (*setup)();
    std::vector<std::string> args;  // after the input (rose.png unless the case names one)
    int status;
    const char* message;
    const char* untouched;  // a path that must keep its kind and text, or nullptr
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CommandRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandRefusal, RefusedPromptlyWithTheReason) {
    const RefusalCase& c = GetParam();
    if (std::string(c.name).find("another_user") != std::string::npos && geteuid() != 0)
        GTEST_SKIP() << "needs root to give the link to another user";
    writeText("victim", "secret\n", 0600);
    c.setup();
    std::vector<std::string> args = c.args;
    if (args.empty() || args.front() != "fifo.png") args.insert(args.begin(), kRose);
    // A FIFO opened for reading or writing would block: the alarm turns a hang into a failure.
    alarm(60);
    const CliResult r = runQelv(args);
    alarm(0);
    ASSERT_TRUE(r.exited) << c.name << "\n" << describe(r);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(readText("victim"), "secret\n") << c.name;
    if (c.untouched != nullptr) {
        struct stat info {};
        EXPECT_EQ(lstat(c.untouched, &info), 0) << c.name;
        EXPECT_FALSE(S_ISREG(info.st_mode)) << c.name << ": " << c.untouched << " was replaced by a file";
    }
    EXPECT_EQ(leftovers("."), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CommandRefusal,
    ::testing::Values(
        RefusalCase{"fifo_input", [] { mkfifo("fifo.png", 0644); }, {"fifo.png", "-o", "out.svg"}, 1,
                    "qelv: fifo.png: not a regular file", "fifo.png"},
        RefusalCase{"fifo_output", [] { mkfifo("out.svg", 0644); }, {"-o", "out.svg"}, 1,
                    "qelv: cannot write out.svg: not a regular file", "out.svg"},
        RefusalCase{"link_to_a_fifo",
                    [] {
                        mkfifo("pipe", 0644);
                        fs::create_symlink("pipe", "out.svg");
                    },
                    {"-o", "out.svg"}, 1, "qelv: cannot write out.svg: not a regular file", "pipe"},
        RefusalCase{"dangling_link", [] { fs::create_symlink("missing.svg", "out.svg"); }, {"-o", "out.svg"}, 1,
                    "qelv: cannot write out.svg: a symbolic link to a file that does not exist", "out.svg"},
        RefusalCase{"link_loop",
                    [] {
                        fs::create_symlink("loop.svg", "out.svg");
                        fs::create_symlink("out.svg", "loop.svg");
                    },
                    {"-o", "out.svg"}, 1, "qelv: cannot write out.svg: a loop of symbolic links", "out.svg"},
        RefusalCase{"another_users_link_in_a_shared_folder",
                    [] {
                        fs::create_directory("shared");
                        chmod("shared", 0777);
                        fs::create_symlink(fs::absolute("victim"), "shared/out.svg");
                        [[maybe_unused]] const int ignored = lchown("shared/out.svg", 4321, 4321);
                    },
                    {"-o", "shared/out.svg"}, 1, "a symbolic link of another user in a folder everybody may write",
                    "shared/out.svg"},
        RefusalCase{"output_dir_escape", [] {}, {"--output-dir", "od", "-o", "../../x.svg"}, 2,
                    "qelv: ../../x.svg: leaves the output folder od", nullptr},
        RefusalCase{"output_dir_escape_inside_path", [] {}, {"--output-dir", "od", "-o", "sub/../../x.svg"}, 2,
                    "qelv: sub/../../x.svg: leaves the output folder od", nullptr}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(CommandFault, RefusedOutputDirEscapeWritesNothingAnywhere) {
    fs::create_directories("deep/er");
    fs::current_path("deep/er");
    const CliResult r = runQelv({kRose, "--output-dir", "od", "-o", "../../x.svg"});
    EXPECT_EQ(r.status, 2) << describe(r);
    fs::current_path("../..");
    EXPECT_FALSE(fs::exists("x.svg"));
    EXPECT_FALSE(fs::exists("deep/er/od"));
}

TEST(CommandFault, AbsoluteOutputBesideOutputDirIsWritten) {
    const std::string absolute = fs::absolute("elsewhere.svg").string();
    const CliResult r = runQelv({kRose, "--output-dir", "od", "-o", absolute, "-o", "inside.svg"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(fs::is_regular_file(absolute));
    EXPECT_TRUE(fs::is_regular_file("od/inside.svg"));
}

// ---------------------------------------------------------------------------------
// Links and modes of replaced outputs

TEST(CommandFault, ReplacedOutputsKeepModeAndLinksAreWrittenThrough) {
    writeText("private.svg", "old\n", 0600);
    fs::create_directory("real");
    writeText("real/picture.eps", "old\n", 0640);
    fs::create_symlink("real/picture.eps", "link.eps");
    const CliResult r = runQelv({kRose, "-o", "private.svg", "-o", "link.eps"});
    ASSERT_EQ(r.status, 0) << describe(r);
    struct stat info {};
    ASSERT_EQ(stat("private.svg", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_NE(readText("private.svg"), "old\n");
    EXPECT_TRUE(fs::is_symlink("link.eps"));
    ASSERT_EQ(stat("real/picture.eps", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The title is the name the user gave, not a staging name.
    EXPECT_NE(readText("real/picture.eps").find("%%Title: link.eps\n"), std::string::npos);
    EXPECT_EQ(leftovers("."), 0);
    EXPECT_EQ(leftovers("real"), 0);
}

// ---------------------------------------------------------------------------------
// The trace log

TEST(CommandFault, NoTraceUnlessAskedAndTheAskedOneIsComplete) {
    CliResult r = runQelv({kRose, "-o", "out.svg"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_FALSE(fs::exists("qelvlogs.txt"));
    r = runQelv({"--trace", "trace.txt", kRose, "-o", "out.svg"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string trace = readText("trace.txt");
    EXPECT_EQ(trace.rfind("MORANDE BNX LIB - Build date : 26.02.2003\n", 0), 0u) << trace.substr(0, 200);
    EXPECT_NE(trace.find("-> QELV_Open\n"), std::string::npos);
    EXPECT_NE(trace.find("-> QELV_ExportSVG\n"), std::string::npos);
    EXPECT_FALSE(fs::exists("qelvlogs.txt"));
}

TEST(CommandFault, PlantedTraceLinkIsNotFollowedAndTheConversionGoesOn) {
    writeText("victim", "secret\n", 0600);
    fs::create_symlink(fs::absolute("victim"), "trace.txt");
    const CliResult r = runQelv({"--trace", "trace.txt", kRose, "-o", "out.svg"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(readText("victim"), "secret\n");
    EXPECT_TRUE(fs::is_regular_file("out.svg"));
}

// ---------------------------------------------------------------------------------
// Names that are not UTF-8

TEST(CommandFault, JsonLineStaysValidForANameThatIsNotUtf8) {
    const std::string name = "caf\xe9 \xff\xfe.png";  // Latin-1 bytes
    fs::copy_file(kRose, name);
    const CliResult r = runQelv({"--json", name});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string line = r.out.substr(0, r.out.find('\n'));
    for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "raw byte in " << line;
    EXPECT_NE(line.find("caf\\udce9 \\udcff\\udcfe.png"), std::string::npos) << line;
    const test::JsonValue report = JsonReader::parse(line);
    EXPECT_EQ(report.at("input").text, name);
    ASSERT_EQ(report.at("outputs").items.size(), 1u);
    EXPECT_EQ(report.at("outputs").items[0].text, "caf\xe9 \xff\xfe.svg");
    EXPECT_TRUE(fs::is_regular_file("caf\xe9 \xff\xfe.svg"));
}

}  // namespace
}  // namespace qelv
