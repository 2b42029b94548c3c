// runParts: every part once, the calling thread among them, and a failure on any thread
// handed to the caller only after every part has returned; on threads of its own and on
// a worker pool, which many callers share without starting threads and which never
// leaves a caller waiting for a busy worker.
#include "qelv/core/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "qelv/core/WorkerPool.h"

namespace qelv {
namespace {

// Parameter: whether the parts go to a pool (of three workers) or to threads of their own.
class RunParts : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) scope_.emplace(&pool_);
    }

private:
    WorkerPool pool_{3};
    std::optional<PoolScope> scope_;
};

TEST_P(RunParts, RunsEveryPartOnceWithPartZeroOnTheCallingThread) {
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

TEST_P(RunParts, AnExceptionOnAnyThreadReachesTheCallerAfterEveryPartReturned) {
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

// A part that cuts its work into parts again: on a worker, through the same pool.
TEST_P(RunParts, PartsMayRunPartsThemselves) {
    std::vector<std::atomic<int>> calls(8 * 8);
    runParts(8, [&](std::int32_t outer) {
        runParts(8, [&](std::int32_t inner) { calls[static_cast<std::size_t>(outer * 8 + inner)].fetch_add(1); });
    });
    for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].load(), 1) << "part " << k;
}

INSTANTIATE_TEST_SUITE_P(Threads, RunParts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "pool" : "own_threads"; });

// Eight callers, a stage of 16 parts after another: every part once, and no thread but
// the callers and the pool's workers ever runs one.
TEST(WorkerPool, ManyCallersShareItsWorkersWithoutStartingThreads) {
    constexpr int kCallers = 8;
    constexpr int kStages = 200;
    constexpr std::int32_t kParts = 16;
    WorkerPool pool(4);
    std::mutex seenLock;
    std::set<std::thread::id> seen;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&] {
            const PoolScope scope(&pool);
            for (int stage = 0; stage < kStages; ++stage) {
                std::vector<std::atomic<int>> calls(kParts);
                runParts(kParts, [&](std::int32_t k) {
                    calls[static_cast<std::size_t>(k)].fetch_add(1);
                    const std::lock_guard hold(seenLock);
                    seen.insert(std::this_thread::get_id());
                });
                for (const std::atomic<int>& n : calls)
                    if (n.load() != 1) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(seen.size(), static_cast<std::size_t>(kCallers + pool.threads()));
}

// The pool's one worker is held by another caller's part: a second caller's stage still
// ends, every part of it run on the calling thread.
TEST(WorkerPool, ACallerFinishesWhileEveryWorkerIsBusy) {
    WorkerPool pool(1);
    std::atomic<bool> workerHeld{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const PoolScope scope(&pool);
        // Part 0 waits on the holder until the worker has taken part 1, which waits for
        // the release.
        runParts(2, [&](std::int32_t k) {
            if (k == 0) {
                while (!workerHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return;
            }
            workerHeld.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    while (!workerHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        const PoolScope scope(&pool);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> onThisThread{0};
        runParts(5, [&](std::int32_t) {
            if (std::this_thread::get_id() == caller) onThisThread.fetch_add(1);
        });
        EXPECT_EQ(onThisThread.load(), 5);
    }
    release.store(true);
    holder.join();
}

}  // namespace
}  // namespace qelv
