/*
 * Allocates the per-pixel label array unwritten and zeroes it across threads, either on demand or
 * ahead of time on a helper. In the second case start allocates and launches, and take joins and
 * hands the array over. The helper writes the array and the plain flag zeroed_, so the owner may
 * read either only after the join.
 */
#include "qelv/segmentation/LabelArray.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>

#include "qelv/core/Parallel.h"
#include "qelv/core/StageSignals.h"
#include "qelv/core/WorkerPool.h"
#include "qelv/platform/FirstTouch.h"
#include "qelv/platform/Memory.h"

namespace qelv {

std::unique_ptr<Label[]> newLabelArray(std::int32_t count) {
    const auto size = static_cast<std::size_t>(count);
    auto labels = std::make_unique_for_overwrite<Label[]>(size);
    platform::adviseLargePages(labels.get(), size * sizeof(Label));
    return labels;
}

bool clearLabels(Label* labels, std::int32_t count, std::int32_t threads, const StageSignals& signals) {
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(Label);
    return platform::zeroInParallel(labels, bytes, platform::touchThreads(threads, bytes), &signals.cancelFlag());
}

PreparedLabels::~PreparedLabels() {
    // Not taken (the conversion failed or was cancelled): no need to finish.
    stop_.store(1, std::memory_order_relaxed);
    // The helper writes into labels_, which is freed after this body, and destroying a joinable
    // std::thread would terminate the program.
    if (helper_.joinable()) helper_.join();
}

void PreparedLabels::start(std::int32_t count, std::int32_t threads, std::int32_t busyThreads) {
    if (helper_.joinable() || labels_ || count <= 0 || currentPool() != nullptr) return;
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(Label);
    const std::int32_t limit =
        threads > 0 ? threads : static_cast<std::int32_t>(processorCount());
    // With touchThreads giving 8, a limit of 8 and 2 busy threads, this is min(7, 6) = 6 helpers.
    const std::int32_t helpers = std::min(platform::touchThreads(threads, bytes) - 1, limit - std::max(busyThreads, 1));
    if (helpers < 1) return;
    try {
        labels_ = newLabelArray(count);
        count_ = count;
        Label* const labels = labels_.get();
        // The helper zeroes on `helpers` threads, itself among them.
        helper_ = std::thread([this, labels, bytes, helpers] {
            try {
                zeroed_ = platform::zeroInParallel(labels, bytes, helpers, &stop_);
            } catch (...) {
                // An exception leaving the thread function would terminate the program.
                zeroed_ = false;  // the Segmenter makes its own array, and fails there if it must
            }
        });
    } catch (const std::bad_alloc&) {
        labels_.reset();
    } catch (const std::system_error&) {
        // No thread started, so zeroed_ stays false and take returns null.
        labels_.reset();
    }
}

std::unique_ptr<Label[]> PreparedLabels::take(std::int32_t count) {
    if (helper_.joinable()) helper_.join();
    std::unique_ptr<Label[]> labels = std::move(labels_);
    // zeroed_ is also false if start did nothing or the array was taken already.
    if (!zeroed_ || count != count_) return nullptr;  // not of use: gone at once
    zeroed_ = false;
    return labels;
}

}  // namespace qelv
