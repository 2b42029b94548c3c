/*
 * Drives a trace log through nested brackets and messages, then reads the written file back and
 * compares it line by line. Most tests keep the log in an inner block, so that it is destroyed
 * before the file is read. Elapsed times come from a replaceable clock that the tests move by
 * hand, so the rounding of seconds can be checked exactly. The last test writes to the
 * process-wide log instead.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "qelv/tracelog/TraceLog.h"

namespace qelv {
namespace {

using test::readLines;

// Time in milliseconds. It is a global because the clock is passed as a plain function, which
// cannot carry state of its own.
std::int32_t fakeNow = 0;
std::int32_t fakeClock() { return fakeNow; }

TEST(TraceLog, BannerThenNestedBracketsWithHyphenPrefixes) {
    {
        TraceLog log(4, "trace.txt", fakeClock);
        log.message("Info", "outside");
        log.enter("Outer");
        log.message("Info", "inside %d");  // texts are written as given, never formatted
        log.enter("Inner");
        fakeNow = 400;
        log.leave();
        fakeNow = 600;
        log.leave();
    }
    const std::vector<std::string> expected = {
        "MORANDE BNX LIB - Build date : 26.02.2003",
        "Info : outside",
        "-> Outer",
        "-Info : inside %d",
        "--> Inner",
        "--< Inner (  0 s)",  // 0.4 s rounds to 0, right-aligned in three characters
        "-< Outer (  1 s)",   // 0.6 s rounds to 1
    };
    EXPECT_EQ(readLines("trace.txt"), expected);
}

TEST(TraceLog, BracketsBeyondTheDepthLimitAndTheirMessagesAreDropped) {
    {
        TraceLog log(2, "trace.txt", fakeClock);
        log.enter("One");
        log.enter("Two");
        log.enter("Three");  // depth 3 > 2: counted, not written
        log.message("Info", "hidden");
        log.enter("Four");
        log.leave();
        log.leave();
        // Two leaves have closed Four and Three, neither of which was written, so the depth is
        // back at 2 and messages appear again.
        log.message("Info", "visible");
        log.leave();
        log.leave();
    }
    const std::vector<std::string> expected = {
        "MORANDE BNX LIB - Build date : 26.02.2003",
        "-> One", "--> Two", "--Info : visible", "--< Two (  0 s)", "-< One (  0 s)",
    };
    EXPECT_EQ(readLines("trace.txt"), expected);
}

TEST(TraceLog, EmptyNameIsRecordedAsUnnamed) {
    {
        TraceLog log(4, "trace.txt", fakeClock);
        log.enter("");
        log.leave();
    }
    const auto lines = readLines("trace.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "-> fonction sans nom");
    EXPECT_EQ(lines[2], "-< fonction sans nom (  0 s)");
}

TEST(TraceLog, LongElapsedTimesAreWrittenInFull) {
    {
        fakeNow = 0;
        TraceLog log(4, "trace.txt", fakeClock);
        log.enter("Slow");
        // 12345.678 s rounds to 12346, which is wider than the three-character field and must
        // widen it, not be cut.
        fakeNow = 12345678;  // 12345.678 s
        log.leave();
    }
    EXPECT_EQ(readLines("trace.txt").back(), "-< Slow (12346 s)");
}

// The folder does not exist, so the file cannot be created, yet enter and leave must still
// balance.
TEST(TraceLog, UnwritableFileLeavesALogThatStillCountsBrackets) {
    TraceLog log(4, "no-such-folder/trace.txt", fakeClock);
    log.enter("A");
    log.message("Info", "nothing is written");
    EXPECT_EQ(log.depth(), 1u);
    log.leave();
    EXPECT_EQ(log.depth(), 0u);
}

TEST(TraceLog, FormattedMessagesAreCutToTheMessageBuffer) {
    const std::string longText(2000, 'x');
    logMessagef("Info", "opening %s", longText.c_str());
    const auto lines = test::traceLines();
    ASSERT_FALSE(lines.empty());
    // The buffer holds the formatted text and its terminating zero, and "opening " uses 8
    // characters, hence the - 1 - 8. The "Info : " prefix does not count towards the limit.
    const std::string expected = "Info : opening " + std::string(TraceLog::kMessageBufferSize - 1 - 8, 'x');
    EXPECT_EQ(lines.back(), expected);
}

}  // namespace
}  // namespace qelv
