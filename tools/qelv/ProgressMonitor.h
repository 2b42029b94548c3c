// The display thread of a batch: a few times a second it refreshes every running
// picture's progress, forwards an interrupt to each running conversion as a cancel,
// and draws the batch's state on standard error.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "PictureConversion.h"
#include "PictureWatch.h"

namespace qelv::cli {

enum class ProgressDisplay {
    None,      // poll only for interrupts
    Terminal,  // redrawn lines: the batch's counts, one line per running picture, the total
    Lines,     // one plain line per change, for pipes and log files (--progress)
};

// Terminal when standard error is one, lines when forced onto something else.
ProgressDisplay chooseProgressDisplay(ProgressMode mode);

// "Stage 1/4 : Segmentation" ... "Stage 4/4 : Curve fitting" for the stages 1..4,
// empty for any other value.
std::string stageName(int stage);

// What a picture's display line names: its stage, "Reading" while the picture is read
// with a known fraction, empty while nothing is known.
std::string stepName(const PictureWatch& watch);

class BatchMonitor {
public:
    // labels name the batch's pictures in the display, one per watch, in input order.
    // Starts the thread at once.
    BatchMonitor(ProgressDisplay display, std::vector<std::string> labels, std::deque<PictureWatch>& watches);
    ~BatchMonitor();
    BatchMonitor(const BatchMonitor&) = delete;
    BatchMonitor& operator=(const BatchMonitor&) = delete;

    // Called by the converting threads when picture index starts and when it ends.
    void started(std::size_t index);
    void finished(std::size_t index, Outcome outcome);

    // Runs write (which prints results) with the terminal display erased, then draws
    // it again; while the monitor runs, nothing else may write to the terminal.
    void print(const std::function<void()>& write);

    // Stops and joins the thread and erases the display.
    void stop();

private:
    void run();
    void drawLocked();
    void drawTerminalLocked();
    void drawLinesLocked();
    void eraseLocked();
    std::string countsText() const;

    ProgressDisplay display_;
    std::vector<std::string> labels_;
    std::deque<PictureWatch>& watches_;
    std::mutex mutex_;  // everything below, and the terminal
    std::vector<std::size_t> running_;  // indices, in input order
    std::size_t done_ = 0, failed_ = 0, cancelled_ = 0;
    int drawnLines_ = 0;                  // terminal lines on the screen, the cursor below them
    std::vector<std::string> lastLines_;  // per picture, for the plain-line display
    std::string lastCounts_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace qelv::cli
