// Allocation failure in an exported function comes back as -1, never as an exception
// that ends the host: a child process that has almost no address space left opens and
// converts a picture.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/ChildProcess.h"
#include "qelv.h"

namespace qelv {
namespace {

#if !defined(__SANITIZE_ADDRESS__)
// The process's address space now, in bytes (first field of /proc/self/statm, in pages).
std::uint64_t addressSpace() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

struct Outcome {
    int open = 0;
    int vectorize = 0;
    int status = 0;
};
#endif

TEST(AllocationFailure, ExportedFunctionsReturnMinusOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    // A smooth 1500 x 1500 gradient: few regions, but label maps of megabytes.
    const int side = 1500;
    std::vector<unsigned char> rgb(3u * side * side);
    for (int i = 0; i < side * side; ++i) {
        rgb[3 * i] = static_cast<unsigned char>(i % side / 6);
        rgb[3 * i + 1] = static_cast<unsigned char>(i / side / 6);
        rgb[3 * i + 2] = 128;
    }
    const test::ChildResult child = test::runInChild([&](test::ChildChannel& channel) {
        QELV_Import(rgb.data(), side, side);
        // One megabyte of room beyond what the process holds.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = addressSpace() + (1u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
        Outcome outcome;
        outcome.vectorize = QELV_Vectorize();
        outcome.status = QELV_GetStatus();
        outcome.open = QELV_Open(QELV_TEST_DATA_DIR "/pictures/ref-rgb.png");
        return channel.send(&outcome, sizeof outcome) ? 0 : 4;
    });
    ASSERT_TRUE(child.exited) << "the child ended by a signal:\n" << child.stderrText;
    ASSERT_EQ(child.status, 0) << child.stderrText;
    ASSERT_EQ(child.sent.size(), sizeof(Outcome));
    Outcome outcome;
    std::memcpy(&outcome, child.sent.data(), sizeof outcome);
    EXPECT_EQ(outcome.vectorize, -1);
    EXPECT_EQ(outcome.status, QELV_ERROR_FAILED);
    // The open either fits in what is left or fails; it never ends the process.
    EXPECT_TRUE(outcome.open == -1 || outcome.open == 70 * 46 * 3) << outcome.open;
#endif
}

}  // namespace
}  // namespace qelv
