#include "ProgressMonitor.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Interrupts.h"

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

winsize terminalSize() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) size.ws_col = 80;
    if (size.ws_row == 0) size.ws_row = 24;
    return size;
}

std::string bar(double fraction, int width) {
    const int filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
    return "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

int percentOf(double fraction) { return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0); }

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

std::string stageName(int stage) {
    switch (stage) {
        case 1: return "Stage 1/4 : Segmentation";
        case 2: return "Stage 2/4 : Simplifying";
        case 3: return "Stage 3/4 : Contour extraction";
        case 4: return "Stage 4/4 : Curve fitting";
        default: return {};
    }
}

std::string stepName(const PictureWatch& watch) {
    const int stage = watch.stage();
    if (stage == 0 && watch.reading()) return "Reading";
    return stageName(stage);
}

BatchMonitor::BatchMonitor(ProgressDisplay display, std::vector<std::string> labels, std::deque<PictureWatch>& watches)
    : display_(display), labels_(std::move(labels)), watches_(watches), lastLines_(labels_.size()), thread_([this] { run(); }) {}

BatchMonitor::~BatchMonitor() { stop(); }

void BatchMonitor::started(std::size_t index) {
    const std::lock_guard lock(mutex_);
    running_.insert(std::upper_bound(running_.begin(), running_.end(), index), index);
}

void BatchMonitor::finished(std::size_t index, Outcome outcome) {
    const std::lock_guard lock(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), index), running_.end());
    (outcome == Outcome::Converted ? done_ : outcome == Outcome::Failed ? failed_ : cancelled_) += 1;
}

void BatchMonitor::print(const std::function<void()>& write) {
    const std::lock_guard lock(mutex_);
    eraseLocked();
    write();
    std::fflush(stdout);
    std::fflush(stderr);
    if (!running_.empty()) drawLocked();
}

void BatchMonitor::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wakeWaiter();
    thread_.join();
    const std::lock_guard lock(mutex_);
    eraseLocked();
}

void BatchMonitor::run() {
    while (!stopping_) {
        waitForWakeUp(kPollIntervalMs);
        if (stopping_) break;
        const std::lock_guard lock(mutex_);
        // Repeated on every tick while a conversion runs, so that none that started
        // around the signal escapes it.
        const bool cancel = interrupted();
        for (const std::size_t index : running_) watches_[index].tick(cancel);
        drawLocked();
    }
}

std::string BatchMonitor::countsText() const {
    const std::size_t waiting = labels_.size() - done_ - failed_ - cancelled_ - running_.size();
    std::string text = std::to_string(done_) + " done, " + std::to_string(running_.size()) + " running, " +
                       std::to_string(failed_) + " failed";
    if (cancelled_ > 0) text += ", " + std::to_string(cancelled_) + " cancelled";
    return text + ", " + std::to_string(waiting) + " waiting";
}

void BatchMonitor::drawLocked() {
    if (display_ == ProgressDisplay::Terminal) drawTerminalLocked();
    if (display_ == ProgressDisplay::Lines) drawLinesLocked();
}

void BatchMonitor::drawLinesLocked() {
    for (const std::size_t index : running_) {
        const PictureWatch& watch = watches_[index];
        const std::string stage = stepName(watch);
        if (stage.empty()) continue;
        std::string line = labels_[index] + ": " + stage + " " + percent(percentOf(watch.stageFraction())) + " (total " +
                           percent(percentOf(watch.overallFraction())) + ")\n";
        if (line != lastLines_[index]) writeAll(line);
        lastLines_[index] = std::move(line);
    }
    // A single picture needs no batch line: its own lines say it all.
    if (labels_.size() < 2) return;
    std::string counts = "batch: " + countsText() + "\n";
    if (counts != lastCounts_) writeAll(counts);
    lastCounts_ = std::move(counts);
}

void BatchMonitor::drawTerminalLocked() {
    const bool single = labels_.size() == 1;
    const winsize size = terminalSize();
    const int columns = size.ws_col;
    // One line per running picture, as many as the screen holds beside the others:
    // the stage, a bar and a percentage; the picture's name after it in a batch.
    struct Row {
        std::string stage;
        double fraction;
        std::string suffix;
    };
    const std::size_t room = static_cast<std::size_t>(std::max(static_cast<int>(size.ws_row) - 4, 1));
    std::vector<Row> rows;
    double batchFraction = static_cast<double>(done_ + failed_ + cancelled_);
    for (const std::size_t index : running_) {
        const PictureWatch& watch = watches_[index];
        batchFraction += std::clamp(static_cast<double>(watch.overallFraction()), 0.0, 1.0);
        if (rows.size() == room) continue;
        const std::string stage = stepName(watch);
        if (single && stage.empty()) continue;
        rows.push_back({stage.empty() ? "Reading" : stage, watch.stageFraction(), single ? "" : labels_[index]});
    }
    if (rows.empty() && single) return;
    batchFraction /= static_cast<double>(std::max<std::size_t>(labels_.size(), 1));
    const std::size_t hidden = running_.size() - std::min(running_.size(), rows.size());
    rows.push_back({"Total", batchFraction, single ? labels_.front() : std::string()});

    // Label column, the bar's brackets, a blank, "100%", two blanks and the widest name
    // after it, short of the last column; never wider than the screen, or a wrapped line
    // would defeat the cursor-up redraw (a long name is cut instead).
    std::size_t widestSuffix = 0;
    for (const Row& row : rows) widestSuffix = std::max(widestSuffix, row.suffix.size());
    const int suffixWidth = static_cast<int>(std::min<std::size_t>(widestSuffix, 30));
    const int barWidth = std::clamp(columns - 1 - static_cast<int>(kLabelColumn) - 2 - 5 - 2 - suffixWidth, 10, 40);
    std::vector<std::string> lines;
    // A batch opens with its counts, on a line of their own to leave the bars their width.
    if (!single) lines.push_back("Batch of " + std::to_string(labels_.size()) + ": " + countsText());
    for (const Row& row : rows) {
        if (row.stage == "Total" && hidden > 0) lines.push_back("  ... and " + std::to_string(hidden) + " more running");
        std::string line = padded(row.stage, kLabelColumn) + bar(row.fraction, barWidth) + " " + percent(percentOf(row.fraction));
        if (!row.suffix.empty()) line += "  " + row.suffix;
        lines.push_back(std::move(line));
    }

    const auto fit = static_cast<std::size_t>(std::max(columns - 1, 1));
    // The cursor waits at the start of the line below the display, where the terminal's
    // echo of a Ctrl-C ("^C") lands without wrapping; each redraw goes up to the
    // display's first line, rewrites every line and clears what a longer display left.
    std::string text = drawnLines_ > 0 ? "\r\033[" + std::to_string(drawnLines_) + "A" : "\r";
    for (std::string& line : lines) {
        if (line.size() > fit) line.resize(fit);
        text += "\033[K" + line + "\n";
    }
    text += "\033[J";
    writeAll(text);
    drawnLines_ = static_cast<int>(lines.size());
}

void BatchMonitor::eraseLocked() {
    if (drawnLines_ == 0) return;
    // The line below (an echoed "^C"), then the display's lines; the cursor ends where
    // the display began.
    std::string text = "\r\033[K";
    for (int i = 0; i < drawnLines_; ++i) text += "\033[1A\033[K";
    writeAll(text);
    drawnLines_ = 0;
}

}  // namespace qelv::cli
