// The order in which a batch's converting threads take its pictures: largest first
// within the window, input order otherwise, every picture once.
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

}  // namespace
