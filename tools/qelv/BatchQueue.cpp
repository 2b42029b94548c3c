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
        for (std::size_t i = first_ + 1; i < end; ++i)
            if (!taken_[i] && cost_[i] > cost_[chosen]) chosen = i;
    }
    taken_[chosen] = true;
    return chosen;
}

ProcessorShare::ProcessorShare(int processors, std::size_t converters)
    : processors_(std::max(processors, 1)), converters_(std::max<std::size_t>(converters, 1)) {}

int ProcessorShare::start(std::size_t waiting) {
    const std::lock_guard lock(mutex_);
    const std::size_t idle = converters_ > running_ ? converters_ - running_ : 1;  // this one among them
    const std::size_t sharers = std::min(idle, waiting + 1);
    const int free = std::max(processors_ - inUse_, 0);
    const int threads = std::max(1, static_cast<int>(static_cast<std::size_t>(free) / sharers));
    inUse_ += threads;
    ++running_;
    return threads;
}

void ProcessorShare::finish(int threads) {
    const std::lock_guard lock(mutex_);
    inUse_ -= threads;
    if (running_ > 0) --running_;
}

}  // namespace qelv::cli
