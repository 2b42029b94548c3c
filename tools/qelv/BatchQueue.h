// The order in which the converting threads of a batch take its pictures: the costliest
// first, among a window of the pictures next in input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qelv::cli {

// Largest first keeps a long picture from starting last and running alone at the end
// while the other threads idle. The choice looks only at the window pictures that follow
// the first one not yet started, so that a picture waits behind at most window - 1 later
// ones: its report, printed in input order, is not held back to the end of a long batch.
class BatchQueue {
public:
    // The work that picture index will take, in any unit common to all; asked once per
    // picture, when it enters the window, under the queue's lock.
    using Estimate = std::function<std::uint64_t(std::size_t index)>;

    // window 1 (or 0): input order, and estimate is never asked.
    BatchQueue(std::size_t count, std::size_t window, Estimate estimate);

    // The picture to start next (the first of the costliest in the window), or nothing
    // when every picture has been taken. Any thread may call it.
    std::optional<std::size_t> take();

private:
    std::mutex mutex_;
    std::size_t window_;
    Estimate estimate_;
    std::vector<std::uint64_t> cost_;  // known for the pictures below estimated_
    std::vector<bool> taken_;
    std::size_t first_ = 0;      // every picture before it is taken
    std::size_t estimated_ = 0;
};

}  // namespace qelv::cli
