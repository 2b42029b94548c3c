// One thread converts pictures in a loop while another polls the three queries and
// calls QELV_Cancel at random moments. Every run ends finished (6) or cancelled (-3),
// the run after a cancel succeeds with the same result as an undisturbed one, the
// queries only ever show valid values, and the trace log stays well formed. Built with
// -DQELV_TSAN=ON (tools/tsan-stress.sh), the thread sanitizer checks the shared values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StressPictures.h"
#include "qelv.h"

namespace qelv::test {
namespace {

struct StressCase {
    StressPicture picture;
    StressSettings settings;
    int surfaces;  // result of an undisturbed run
};

int convert(const StressCase& c) {
    QELV_Import(c.picture.pixels.data(), c.picture.width, c.picture.height);
    applySettings(c.settings);
    return QELV_Vectorize();
}

bool validStatus(int status) {
    return (status >= QELV_STATUS_NONE && status <= QELV_STATUS_FINISHED) || status == QELV_ERROR_FAILED ||
           status == QELV_ERROR_CANCELLED || status == QELV_ERROR_INPUT_MISSING || status == QELV_ERROR_OUTPUT_UNWRITABLE;
}

// Checks every line after the banner: a depth prefix of hyphens, then an opening line
// one level deeper than the open brackets, a closing line naming the innermost bracket,
// or a message at the current depth. Returns the first fault, or an empty string.
std::string traceLogFault(const std::vector<std::string>& lines, int& cancelMessages) {
    std::vector<std::string> open;
    cancelMessages = 0;
    if (lines.empty() || lines[0] != "MORANDE BNX LIB - Build date : 26.02.2003") return "no banner";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string where = "line " + std::to_string(i) + " ";
        const std::size_t depth = line.find_first_not_of('-');
        if (depth == std::string::npos) return where + "is only hyphens";
        const std::string body = line.substr(depth);
        if (body.starts_with("> ") && body.size() > 2) {
            if (depth != open.size() + 1) return where + "opens at the wrong depth: " + line;
            open.push_back(body.substr(2));
        } else if (body.starts_with("< ") && body.ends_with(" s)") && body.rfind(" (") != std::string::npos) {
            // "< name (%3.lf s)": blanks, then the whole seconds.
            const std::size_t paren = body.rfind(" (");
            const std::string seconds = body.substr(paren + 2, body.size() - paren - 5);
            const std::size_t digits = seconds.find_first_not_of(' ');
            if (digits == std::string::npos || seconds.find_first_not_of("0123456789", digits) != std::string::npos)
                return where + "has no valid duration: " + line;
            if (open.empty() || depth != open.size() || body.substr(2, paren - 2) != open.back())
                return where + "closes a bracket that is not open: " + line;
            open.pop_back();
        } else if (body.starts_with("Info : ") || body.starts_with("WARNING : ")) {
            if (depth != open.size()) return where + "is a message at the wrong depth: " + line;
            if (body == "WARNING : !!! CANCEL !!!") ++cancelMessages;
        } else {
            return where + "has no valid form: " + line;
        }
    }
    if (!open.empty()) return "brackets left open: " + open.back();
    return {};
}

std::vector<std::string> readLines(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ThreadStress, CancelsAtRandomMomentsFromAPollingThread) {
    std::vector<StressCase> cases;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        StressCase c{makeStressPicture(seed, 40 + 10 * seed, 30 + 5 * seed), makeStressSettings(seed), 0};
        c.settings.low = static_cast<short>(10 + 5 * seed);  // enough areas for a run of some length
        c.surfaces = convert(c);
        ASSERT_GT(c.surfaces, 0) << "seed " << seed;
        cases.push_back(std::move(c));
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> quiet{false};      // the converter asks for a run without cancels
    std::atomic<bool> quietSeen{false};  // the poller has seen that request
    std::atomic<int> cancelsIssued{0};
    std::atomic<int> badStatus{0}, badProgress{0}, badPercentage{0};
    std::thread poller([&] {
        std::mt19937 random(99);
        while (!stop.load()) {
            const int status = QELV_GetStatus();
            const float progress = QELV_GetProgress();
            const int percentage = QELV_GetGlobalProgress();
            if (!validStatus(status)) badStatus.fetch_add(1);
            if (!(progress >= 0.0f && progress <= 1.0f)) badProgress.fetch_add(1);
            if (percentage < 0 || percentage > 100) badPercentage.fetch_add(1);
            if (quiet.load()) {
                quietSeen.store(true);
            } else if (random() % 40 == 0) {
                QELV_Cancel();
                cancelsIssued.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
    });

    // At least 150 runs, and on until 25 of them were cancelled (a cap keeps a cancel
    // that never lands from running forever; the count then fails below).
    int runs = 0, cancelled = 0;
    for (; (runs < 150 || cancelled < 25) && runs < 3000; ++runs) {
        const StressCase& c = cases[runs % cases.size()];
        const int result = convert(c);
        const int status = QELV_GetStatus();
        if (result == QELV_ERROR_CANCELLED) {
            ++cancelled;
            EXPECT_EQ(status, QELV_ERROR_CANCELLED) << "run " << runs;
            // The next run, free of cancels, converts as if nothing had happened.
            quietSeen.store(false);
            quiet.store(true);
            while (!quietSeen.load()) std::this_thread::yield();
            EXPECT_EQ(QELV_Vectorize(), c.surfaces) << "run after the cancel of run " << runs;
            EXPECT_EQ(QELV_GetStatus(), QELV_STATUS_FINISHED) << "run after the cancel of run " << runs;
            quiet.store(false);
        } else {
            EXPECT_EQ(result, c.surfaces) << "run " << runs;
            EXPECT_EQ(status, QELV_STATUS_FINISHED) << "run " << runs;
        }
    }
    stop.store(true);
    poller.join();
    QELV_Free();

    EXPECT_GE(cancelled, 25) << "of " << runs << " runs with " << cancelsIssued.load() << " cancels";
    EXPECT_EQ(badStatus.load(), 0);
    EXPECT_EQ(badProgress.load(), 0);
    EXPECT_EQ(badPercentage.load(), 0);

    int cancelMessages = 0;
    const std::string fault = traceLogFault(readLines("qelvlogs.txt"), cancelMessages);
    EXPECT_EQ(fault, "");
    std::printf("stress: %d runs, %d cancelled, %d cancels issued, %d cancel lines in the trace\n", runs, cancelled,
                cancelsIssued.load(), cancelMessages);
    // Cancels made while the trace was deeper than its written levels leave no line.
    EXPECT_GT(cancelMessages, 0);
    EXPECT_LE(cancelMessages, cancelsIssued.load());
}

// The checker itself refuses the malformed logs it is meant to catch.
TEST(ThreadStress, TraceLogCheckerFindsFaults) {
    const std::string banner = "MORANDE BNX LIB - Build date : 26.02.2003";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool wellFormed;
    };
    const Case cases[] = {
        {"balanced", {banner, "-> QELV_Vectorize", "-Info : Contour extraction", "--> QELV_Segmentation", "--WARNING : !!! CANCEL !!!",
                      "--< QELV_Segmentation (  0 s)", "-< QELV_Vectorize (  0 s)", "WARNING : !!! CANCEL !!!"}, true},
        {"unclosed", {banner, "-> QELV_Vectorize"}, false},
        {"wrong_name", {banner, "-> QELV_Open", "-< QELV_Free (  0 s)"}, false},
        {"message_too_deep", {banner, "-> QELV_Open", "--Info : opening x"}, false},
        {"torn_line", {banner, "-> QELV_Open", "-Info : op", "ening x", "-< QELV_Open (  0 s)"}, false},
        {"no_banner", {"-> QELV_Open", "-< QELV_Open (  0 s)"}, false},
    };
    for (const Case& c : cases) {
        int messages = 0;
        EXPECT_EQ(traceLogFault(c.lines, messages).empty(), c.wellFormed) << c.name;
    }
}

}  // namespace
}  // namespace qelv::test
