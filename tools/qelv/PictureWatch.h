// One picture of a batch as the display thread sees it: the stage and fractions the
// conversion publishes, and the engine's hooks to poll and to cancel it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace qelv::cli {

class PictureWatch {
public:
    // poll runs on the display thread at every tick while the conversion is attached
    // (an engine that cannot call back fills the watch from there); cancel asks the
    // running conversion to stop and may be called repeatedly.
    struct Hooks {
        std::function<void(PictureWatch&)> poll;
        std::function<void()> cancel;
    };

    // Called by the converting thread around the part of the work that the hooks reach.
    // After detach returns, no hook runs any more (the conversion may then be freed).
    void attach(Hooks hooks) {
        const std::lock_guard lock(mutex_);
        hooks_ = std::move(hooks);
    }
    void detach() {
        const std::lock_guard lock(mutex_);
        hooks_ = {};
    }

    // Display thread: refreshes the published values, then cancels when asked to.
    void tick(bool cancelRequested) {
        const std::lock_guard lock(mutex_);
        if (hooks_.poll) hooks_.poll(*this);
        if (cancelRequested && hooks_.cancel) hooks_.cancel();
    }

    // stage: 0 while the picture is read, 1..4 for the four stages; fractions 0..1.
    void publish(int stage, float stageFraction, float overallFraction) {
        if (stage != 0) reading_.store(false, std::memory_order_relaxed);
        stage_.store(stage, std::memory_order_relaxed);
        stageFraction_.store(stageFraction, std::memory_order_relaxed);
        overall_.store(overallFraction, std::memory_order_relaxed);
    }
    // Stage 0 with the fraction of the picture read so far, from an engine that knows it.
    void publishReading(float readFraction, float overallFraction) {
        publish(0, readFraction, overallFraction);
        reading_.store(true, std::memory_order_relaxed);
    }
    int stage() const { return stage_.load(std::memory_order_relaxed); }
    // True while the picture is read and its fraction is known (publishReading).
    bool reading() const { return reading_.load(std::memory_order_relaxed); }
    float stageFraction() const { return stageFraction_.load(std::memory_order_relaxed); }
    float overallFraction() const { return overall_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    Hooks hooks_;
    std::atomic<int> stage_{0};
    std::atomic<bool> reading_{false};
    std::atomic<float> stageFraction_{0.0f};
    std::atomic<float> overall_{0.0f};
};

}  // namespace qelv::cli
