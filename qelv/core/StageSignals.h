// Progress and cancel hand-over between a running stage and the threads that watch it.
#pragma once

#include <atomic>
#include <cstdint>

namespace qelv {

// The conversion state owns one of these; engines receive it by reference, store their
// fraction done after every unit of work and poll the cancel flag at the same places.
// Both values are single atomics read and written whole (relaxed ordering is enough:
// a reader may see a value one step old).
class StageSignals {
public:
    // Called on the stage's thread after every progress store: the reentrant
    // interface's progress callback hangs here, and tests use it to cancel a run at an
    // exact point. The classic interface never sets one.
    using Observer = void (*)(float fraction, void* context);

    void report(float fraction) {
        progress_.store(fraction, std::memory_order_relaxed);
        if (observer_ != nullptr) observer_(fraction, context_);
    }
    float progress() const { return progress_.load(std::memory_order_relaxed); }

    bool cancelled() const { return cancel_.load(std::memory_order_relaxed) != 0; }
    void requestCancel() { cancel_.store(1, std::memory_order_relaxed); }
    void clearCancel() { cancel_.store(0, std::memory_order_relaxed); }
    // The flag itself, for code below the stages that polls it (a picture decoder).
    const std::atomic<std::uint8_t>& cancelFlag() const { return cancel_; }

    void setObserver(Observer observer, void* context) {
        observer_ = observer;
        context_ = context;
    }

private:
    std::atomic<float> progress_{0.0f};
    std::atomic<std::uint8_t> cancel_{0};
    Observer observer_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace qelv
