// The second thread of a conversion: polls the library's status and progress a few
// times a second, draws them on standard error, and forwards an interrupt as QELV_Cancel.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "CommandLine.h"

namespace qelv::cli {

enum class ProgressDisplay {
    None,      // poll only for interrupts
    Terminal,  // two redrawn lines: the stage with its bar, the whole conversion with its bar
    Lines,     // one plain line per change, for pipes and log files (--progress)
};

// Terminal when standard error is one, lines when forced onto something else.
ProgressDisplay chooseProgressDisplay(ProgressMode mode);

// "Stage 1/4 : Segmentation" ... "Stage 4/4 : Curve fitting" for the running statuses 2..5,
// empty for every other status.
std::string stageName(int status);

class ProgressMonitor {
public:
    // Starts polling at once; label names the picture in the display.
    ProgressMonitor(ProgressDisplay display, std::string label);
    ~ProgressMonitor();
    ProgressMonitor(const ProgressMonitor&) = delete;
    ProgressMonitor& operator=(const ProgressMonitor&) = delete;

    // Stops and joins the thread and erases the terminal display. Call it as soon as the
    // library call returns: no other library function may run while this thread polls.
    void stop();

private:
    void run();
    void draw(int status, float stageFraction, int globalPercent);
    void erase();

    ProgressDisplay display_;
    std::string label_;
    std::atomic<bool> stopping_{false};
    bool drawn_ = false;  // the two terminal lines are on the screen
    std::string lastLine_;
    std::thread thread_;
};

}  // namespace qelv::cli
