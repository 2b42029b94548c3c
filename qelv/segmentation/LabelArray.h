// The per-pixel label array of region growing: where it comes from and its one zeroing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "qelv/segmentation/Label.h"

namespace qelv {

class StageSignals;

// count labels, not yet written (large pages asked for where the system has them).
std::unique_ptr<Label[]> newLabelArray(std::int32_t count);

// Sets all count labels to 0, the array's first touch, on `threads` threads (the
// segmentation's setting: 0 = by the array's size, 1 = the calling thread alone). The
// cancel flag is read between blocks of a quarter million labels: false when a cancel
// stopped it, the array then partly zeroed.
bool clearLabels(Label* labels, std::int32_t count, std::int32_t threads, const StageSignals& signals);

// A label array made and zeroed on helper threads while the conversion's thread does
// other work (decodes the picture), for the Segmenter to take instead of making and
// zeroing its own (SegmentationSettings::preparedLabels).
class PreparedLabels {
public:
    PreparedLabels() = default;
    ~PreparedLabels();
    PreparedLabels(const PreparedLabels&) = delete;
    PreparedLabels& operator=(const PreparedLabels&) = delete;

    // Starts the zeroing on helper threads: as many as clearLabels would use besides the
    // caller (threads is the conversion's setting, 0 = by the array's size), within what
    // the setting (or, at 0, the machine's cores) leaves beside busyThreads already at
    // work (the caller among them). Nothing when that leaves none, when the array
    // cannot be had, or on a thread whose stages share a worker pool with other
    // conversions (their work keeps the processors busy: the Segmenter's own zeroing
    // then goes to the pool's free workers).
    void start(std::int32_t count, std::int32_t threads, std::int32_t busyThreads = 1);
    // Waits for the zeroing; the array when it was started for count labels and zeroed
    // completely, else null (the Segmenter then makes its own). Once.
    std::unique_ptr<Label[]> take(std::int32_t count);

private:
    std::unique_ptr<Label[]> labels_;
    std::int32_t count_ = 0;
    bool zeroed_ = false;  // written by the helper, read after joining it
    std::atomic<std::uint8_t> stop_{0};  // raised when the array will not be taken
    std::thread helper_;
};

}  // namespace qelv
