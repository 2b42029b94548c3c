#include "ProgressMonitor.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Interrupts.h"
#include "qelv.h"

namespace qelv::cli {
namespace {

// Five polls a second: smooth enough for the bars, and an interrupt wakes the thread at once.
constexpr int kPollIntervalMs = 200;
// Wide enough for the longest stage name, "Stage 3/4 : Contour extraction".
constexpr std::size_t kLabelColumn = 32;

void writeAll(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

int terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string bar(double fraction, int width) {
    const int filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
    return "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

std::string percent(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", std::clamp(value, 0, 100));
    return text;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

ProgressDisplay chooseProgressDisplay(ProgressMode mode) {
    const bool terminal = isatty(STDERR_FILENO) == 1;
    switch (mode) {
        case ProgressMode::Off: return ProgressDisplay::None;
        case ProgressMode::Auto: return terminal ? ProgressDisplay::Terminal : ProgressDisplay::None;
        case ProgressMode::Forced: return terminal ? ProgressDisplay::Terminal : ProgressDisplay::Lines;
    }
    return ProgressDisplay::None;
}

std::string stageName(int status) {
    switch (status) {
        case QELV_STATUS_SEGMENTATION: return "Stage 1/4 : Segmentation";
        case QELV_STATUS_SIMPLIFYING: return "Stage 2/4 : Simplifying";
        case QELV_STATUS_CONTOURS: return "Stage 3/4 : Contour extraction";
        case QELV_STATUS_FITTING: return "Stage 4/4 : Curve fitting";
        default: return {};
    }
}

ProgressMonitor::ProgressMonitor(ProgressDisplay display, std::string label)
    : display_(display), label_(std::move(label)), thread_([this] { run(); }) {}

ProgressMonitor::~ProgressMonitor() { stop(); }

void ProgressMonitor::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wakeWaiter();
    thread_.join();
    erase();
}

void ProgressMonitor::run() {
    while (!stopping_) {
        waitForWakeUp(kPollIntervalMs);
        if (stopping_) break;
        // Repeated on every tick while the call runs: a request that reached the library
        // just before a run started would be cleared by that run.
        if (interrupted()) QELV_Cancel();
        if (display_ == ProgressDisplay::None) continue;
        const int status = QELV_GetStatus();
        const float fraction = QELV_GetProgress();
        const int global = QELV_GetGlobalProgress();
        if (!stageName(status).empty()) draw(status, fraction, global);
    }
}

void ProgressMonitor::draw(int status, float stageFraction, int globalPercent) {
    const int stagePercent = static_cast<int>(std::clamp(stageFraction, 0.0f, 1.0f) * 100.0f);
    if (display_ == ProgressDisplay::Lines) {
        std::string line = label_ + ": " + stageName(status) + " " + percent(stagePercent) + " (total " +
                           percent(globalPercent) + ")\n";
        if (line != lastLine_) writeAll(line);
        lastLine_ = std::move(line);
        return;
    }
    const int columns = terminalColumns();
    // Label column, the bar's brackets, a blank and "100%"; never wider than the screen,
    // or a wrapped line would defeat the cursor-up redraw.
    const int barWidth = std::clamp(columns - static_cast<int>(kLabelColumn) - 8, 10, 40);
    std::string first = padded(stageName(status), kLabelColumn) + bar(stageFraction, barWidth) + " " + percent(stagePercent);
    std::string second = padded("Total", kLabelColumn) + bar(globalPercent / 100.0, barWidth) + " " + percent(globalPercent) + "  " + label_;
    const auto fit = static_cast<std::size_t>(std::max(columns - 1, 1));
    if (first.size() > fit) first.resize(fit);
    if (second.size() > fit) second.resize(fit);
    // The cursor waits at the start of the line below the display, where the terminal's
    // echo of a Ctrl-C ("^C") lands without wrapping; each redraw goes two lines up and
    // clears and rewrites both.
    writeAll(std::string(drawn_ ? "\r\033[2A" : "\r") + "\033[K" + first + "\n\033[K" + second + "\n");
    drawn_ = true;
}

void ProgressMonitor::erase() {
    if (!drawn_) return;
    // The line below (an echoed "^C"), then the two display lines; the cursor ends where
    // the display began.
    writeAll("\r\033[K\033[1A\033[K\033[1A\033[K");
    drawn_ = false;
}

}  // namespace qelv::cli
