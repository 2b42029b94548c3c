// runParts: every part once, the calling thread among them, and a failure on any thread
// handed to the caller only after every part has returned.
#include "qelv/core/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

namespace qelv {
namespace {

TEST(RunParts, RunsEveryPartOnceWithPartZeroOnTheCallingThread) {
    for (const std::int32_t parts : {0, 1, 2, 7, 64}) {
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(parts));
        std::thread::id partZeroThread;
        runParts(parts, [&](std::int32_t k) {
            calls[static_cast<std::size_t>(k)].fetch_add(1);
            if (k == 0) partZeroThread = std::this_thread::get_id();
        });
        for (std::int32_t k = 0; k < parts; ++k) {
            EXPECT_EQ(calls[static_cast<std::size_t>(k)].load(), 1) << parts << " parts, part " << k;
        }
        if (parts > 0) {
            EXPECT_EQ(partZeroThread, std::this_thread::get_id()) << parts << " parts";
        }
    }
}

TEST(RunParts, AnExceptionOnAnyThreadReachesTheCallerAfterEveryPartReturned) {
    for (const std::int32_t thrower : {0, 1, 5}) {
        std::atomic<int> finished{0};
        EXPECT_THROW(runParts(6,
                              [&](std::int32_t k) {
                                  if (k == thrower) throw std::bad_alloc();
                                  // The others are still busy when the failure happens.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                  finished.fetch_add(1);
                              }),
                     std::bad_alloc)
            << "part " << thrower;
        EXPECT_EQ(finished.load(), 5) << "part " << thrower << " threw";
    }
}

}  // namespace
}  // namespace qelv
