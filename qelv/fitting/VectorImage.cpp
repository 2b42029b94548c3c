// The vector image and its fitting driver: one fitted contour per stored contour.
#include "qelv/fitting/VectorImage.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "qelv/contours/Contour.h"
#include "qelv/core/Parallel.h"
#include "qelv/core/StageSignals.h"
#include "qelv/fitting/CurveFitter.h"

namespace qelv {

VectorImage::VectorImage(const std::vector<std::unique_ptr<Surface>>& surfaces, const ContourList* contours,
                         std::int32_t width, std::int32_t height)
    : surfaces_(&surfaces), contours_(contours), height_(height), width_(width) {}

VectorImage::~VectorImage() = default;

namespace {

// Contour points per thread below which another thread costs more than it saves: about
// 2 ms of fitting. A small picture's fitting takes a few milliseconds in all, and on a
// busy machine a helper thread that is preempted holding a contour delays the end of
// the stage by a time slice, which the whole-process benchmark shows on small pictures.
constexpr std::int64_t kPointsPerThread = 100000;

std::int32_t fittingThreads(std::int32_t requested, std::int32_t contours, std::int64_t points) {
    std::int32_t threads = requested;
    if (threads <= 0) {
        threads = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
        threads = static_cast<std::int32_t>(std::min<std::int64_t>(threads, std::max<std::int64_t>(1, points / kPointsPerThread)));
    }
    return std::max<std::int32_t>(1, std::min(threads, contours));
}

}  // namespace

void VectorImage::fitOne(std::int32_t i, float absTolerance, float relFactor, float straightenLimit,
                         std::vector<std::int32_t>& xs, std::vector<std::int32_t>& ys) {
    const std::int32_t n = contours_->at(i).copyPoints(xs.data(), ys.data());
    CurveFitter fitter(xs.data(), ys.data(), n, absTolerance, relFactor);
    fitter.simplifySegments(straightenLimit);
    fittedContours_[static_cast<std::size_t>(i)].segments = fitter.releaseSegments();
}

void VectorImage::fitCurves(float absTolerance, float relFactor, float straightenLimit, StageSignals& signals,
                            std::int32_t threads) {
    complete_ = false;
    const std::int32_t count = contours_ != nullptr ? contours_->size() : 0;

    // One pair of coordinate buffers per thread for the whole run, as long as the
    // longest contour.
    std::int32_t longest = 0;
    std::int64_t points = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        longest = std::max(longest, contours_->at(i).pointCount());
        points += contours_->at(i).pointCount();
    }
    const auto bufferSize = static_cast<std::size_t>(longest);

    fittedContours_.assign(static_cast<std::size_t>(count), FittedContour{});
    const std::int32_t workers = fittingThreads(threads, count, points);
    if (workers <= 1) {
        std::vector<std::int32_t> xs(bufferSize), ys(bufferSize);
        for (std::int32_t i = 0; i < count; ++i) {
            // Published before the contour, so the values run 0, 1/n, ..., (n-1)/n.
            signals.report(static_cast<float>(static_cast<double>(i) / static_cast<double>(count)));
            // Checked before any work: a contour once started is always finished. The
            // entries from here on stay empty and the image stays incomplete.
            if (signals.cancelled()) return;
            fitOne(i, absTolerance, relFactor, straightenLimit, xs, ys);
        }
        complete_ = true;
        return;
    }

    // Several threads take contours in list order from a shared counter; each contour is
    // fitted once, on its own, into its own entry. This thread fits too and publishes
    // progress exactly as the single-threaded loop does: value i/n once contours
    // 0..i-1 are done, each followed by the cancel check. A cancel seen after value i/n
    // stops every thread and empties the entries from i on, which some thread may have
    // fitted ahead: the image then holds what the single-threaded loop would have left.
    std::vector<std::atomic<std::uint8_t>> done(static_cast<std::size_t>(count));
    std::atomic<std::int32_t> next{0};
    std::atomic<bool> stop{false};
    std::int32_t published = 0;  // progress values stored so far
    std::int32_t cancelledAt = -1;
    auto publish = [&] {
        while (cancelledAt < 0 && published < count &&
               (published == 0 || done[static_cast<std::size_t>(published - 1)].load(std::memory_order_acquire) != 0)) {
            signals.report(static_cast<float>(static_cast<double>(published) / static_cast<double>(count)));
            if (signals.cancelled()) {
                cancelledAt = published;
                stop.store(true, std::memory_order_relaxed);
            }
            ++published;
        }
    };
    auto work = [&](bool publishing) {
        try {
            std::vector<std::int32_t> xs(bufferSize), ys(bufferSize);
            while (!stop.load(std::memory_order_relaxed) && !signals.cancelled()) {
                const std::int32_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count) break;
                fitOne(i, absTolerance, relFactor, straightenLimit, xs, ys);
                done[static_cast<std::size_t>(i)].store(1, std::memory_order_release);
                if (publishing) publish();
            }
        } catch (...) {
            // Out of memory on one thread: the others stop at their next contour, and
            // runParts hands the exception to the caller once every thread has returned.
            stop.store(true, std::memory_order_relaxed);
            throw;
        }
    };

    publish();  // value 0, and a cancel that came before any work
    if (cancelledAt < 0) {
        // Part 0 runs on this thread, the one that publishes progress.
        runParts(workers, [&](std::int32_t part) { work(part == 0); });
        // The rest one after the other, as the single-threaded loop goes on: a contour
        // whose check has passed is fitted (the threads may have stopped on a cancel
        // before taking it), then the next value and check.
        std::vector<std::int32_t> xs(bufferSize), ys(bufferSize);
        while (cancelledAt < 0) {
            if (published > 0 && done[static_cast<std::size_t>(published - 1)].load(std::memory_order_relaxed) == 0)
                fitOne(published - 1, absTolerance, relFactor, straightenLimit, xs, ys);
            if (published == count) break;
            signals.report(static_cast<float>(static_cast<double>(published) / static_cast<double>(count)));
            if (signals.cancelled()) cancelledAt = published;
            ++published;
        }
    }
    if (cancelledAt >= 0) {
        for (std::int32_t i = cancelledAt; i < count; ++i) fittedContours_[static_cast<std::size_t>(i)] = FittedContour{};
        return;
    }
    complete_ = true;
}

void VectorImage::setFittedContours(std::vector<FittedContour> fitted) {
    fittedContours_ = std::move(fitted);
    complete_ = true;
}

}  // namespace qelv
