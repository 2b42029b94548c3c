// The order in which a batch's converting threads take its pictures: largest first
// within the window, input order otherwise, every picture once; and the threads each
// conversion gets as it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BatchQueue.h"

namespace {

using qelv::cli::BatchQueue;
using qelv::cli::ProcessorShare;

struct OrderCase {
    std::string name;
    std::vector<std::uint64_t> costs;  // per picture, in input order
    std::size_t window;
    std::vector<std::size_t> order;  // the pictures as one thread takes them
};

class BatchQueueOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BatchQueueOrder, TakesEveryPictureOnceInTheExpectedOrder) {
    const OrderCase& c = GetParam();
    std::size_t asked = 0;
    BatchQueue queue(c.costs.size(), c.window, [&](std::size_t index) {
        ++asked;
        return c.costs.at(index);
    });
    std::vector<std::size_t> order;
    while (const std::optional<std::size_t> next = queue.take()) order.push_back(*next);
    EXPECT_EQ(order, c.order);
    // Each estimate once, and none at all in input order.
    EXPECT_EQ(asked, c.window <= 1 ? 0u : c.costs.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchQueueOrder,
    ::testing::Values(
        OrderCase{"input_order_with_window_1", {1, 9, 8, 7}, 1, {0, 1, 2, 3}},
        OrderCase{"input_order_with_window_0", {1, 9, 8, 7}, 0, {0, 1, 2, 3}},
        // Ties keep their input order.
        OrderCase{"largest_first_in_a_window_over_all", {1, 5, 3, 5, 2}, 8, {1, 3, 2, 4, 0}},
        // The first picture waits behind two later ones at most, then the window moves on.
        OrderCase{"window_of_3_bounds_the_wait", {1, 9, 8, 7, 6, 5}, 3, {1, 2, 0, 3, 4, 5}},
        OrderCase{"window_of_2", {0, 4, 6, 1, 9}, 2, {1, 0, 2, 4, 3}},
        OrderCase{"no_pictures", {}, 4, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(BatchQueue, AsksForEstimatesOnlyAsPicturesEnterTheWindow) {
    std::vector<std::size_t> asked;
    BatchQueue queue(10, 3, [&](std::size_t index) {
        asked.push_back(index);
        return std::uint64_t{10 - index};  // decreasing: input order
    });
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(0));
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(1));
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(BatchQueue, ThreadsTakingAtOnceGetEveryPictureExactlyOnce) {
    constexpr std::size_t kPictures = 5000;
    BatchQueue queue(kPictures, 32, [](std::size_t index) { return std::uint64_t{index * 7919 % 1000}; });
    std::vector<std::vector<std::size_t>> taken(8);
    {
        std::vector<std::jthread> threads;
        for (auto& mine : taken)
            threads.emplace_back([&queue, &mine] {
                while (const std::optional<std::size_t> next = queue.take()) mine.push_back(*next);
            });
    }
    std::vector<std::size_t> all;
    for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kPictures);
    for (std::size_t i = 0; i < kPictures; ++i) ASSERT_EQ(all[i], i);
}

// A step of a batch: a conversion starts with `waiting` pictures left to start after
// it, or the conversion started at step `finishes` ends; threads: what start() gave.
struct ShareStep {
    std::size_t waiting;
    int threads;
    int finishes = -1;
};

struct ShareCase {
    std::string name;
    int processors;
    std::size_t converters;
    std::vector<ShareStep> steps;
};

class ProcessorShareSteps : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ProcessorShareSteps, GivesEachConversionItsPart) {
    const ShareCase& c = GetParam();
    ProcessorShare share(c.processors, c.converters);
    std::vector<int> given;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const ShareStep& step = c.steps[i];
        if (step.finishes >= 0) {
            share.finish(given.at(static_cast<std::size_t>(step.finishes)));
            given.push_back(0);
            continue;
        }
        given.push_back(share.start(step.waiting));
        EXPECT_EQ(given.back(), step.threads) << "step " << i;
    }
}

constexpr int kFinish = 0;  // the threads of a finishing step (unused)

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorShareSteps,
    ::testing::Values(
        // 15 processors, 8 converters, 16 pictures: none idle from the start (1 + 7 x 2),
        // the first to finish hands its two on; then the queue runs dry and the last
        // picture gets all the finished ones left (15 less the 2 still converting).
        ShareCase{"fifteen_processors_eight_jobs",
                  15,
                  8,
                  {{15, 1}, {14, 2}, {13, 2}, {12, 2}, {11, 2}, {10, 2}, {9, 2}, {8, 2},
                   {0, kFinish, 1}, {7, 2},
                   {0, kFinish, 0}, {0, kFinish, 2}, {0, kFinish, 3}, {0, kFinish, 4}, {0, kFinish, 5},
                   {0, kFinish, 6}, {0, kFinish, 7}, {0, 13}}},
        // Two pictures on 8 converters: each takes half, not an eighth.
        ShareCase{"fewer_pictures_than_converters", 16, 8, {{1, 8}, {0, 8}}},
        // More converters than processors: one thread each, never none.
        ShareCase{"more_converters_than_processors", 2, 4, {{9, 1}, {8, 1}, {7, 1}, {6, 1}}},
        ShareCase{"one_processor", 1, 1, {{3, 1}, {0, kFinish, 0}, {2, 1}}}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

}  // namespace
