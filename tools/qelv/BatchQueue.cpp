/*
 * Picks pictures for the converting threads: each take() moves the front past taken pictures,
 * prices those newly inside the window and claims the costliest, under one lock.
 */
#include "BatchQueue.h"

#include <algorithm>
#include <utility>

namespace qelv::cli {

BatchQueue::BatchQueue(std::size_t count, std::size_t window, Estimate estimate)
    : window_(std::max<std::size_t>(window, 1)), estimate_(std::move(estimate)), taken_(count, false) {}

std::optional<std::size_t> BatchQueue::take() {
    const std::lock_guard lock(mutex_);
    while (first_ < taken_.size() && taken_[first_]) ++first_;
    if (first_ == taken_.size()) return std::nullopt;
    std::size_t chosen = first_;
    if (window_ > 1) {
        const std::size_t end = std::min(taken_.size(), first_ + window_);
        for (; estimated_ < end; ++estimated_) cost_.push_back(estimate_(estimated_));
        // The strict comparison keeps the earlier picture on a tie: costs 5, 9, 9 give the second.
        for (std::size_t i = first_ + 1; i < end; ++i)
            if (!taken_[i] && cost_[i] > cost_[chosen]) chosen = i;
    }
    taken_[chosen] = true;
    return chosen;
}

}  // namespace qelv::cli
