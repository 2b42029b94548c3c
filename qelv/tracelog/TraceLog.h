// The plain-text trace of the library's work, "qelvlogs.txt": brackets nested by call
// depth with their durations, and levelled messages in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qelv {

class TraceLog {
public:
    // Milliseconds since the process started.
    using Clock = std::int32_t (*)();
    static std::int32_t processClock();

    // Opens (truncates) path and writes the banner; with no path, or when the file
    // cannot be created, the log writes nothing but still counts brackets.
    TraceLog(std::uint32_t maxDepth, const char* path, Clock clock = &TraceLog::processClock);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    void enter(const char* name);
    void leave();
    void message(const char* level, const char* text);

    std::uint32_t depth() const { return depth_.load(std::memory_order_relaxed); }

    // Where a program chooses its own trace file: called once, at the first line.
    using PathSource = const char* (*)();
    // Opens nothing now: the file is opened (with its banner) just before the first
    // line, at the path source() returns then; nullptr there means no trace at all.
    void openAtFirstLine(PathSource source);

    // Formatted messages are cut to fit this buffer (499 characters and the NUL).
    static constexpr std::size_t kMessageBufferSize = 500;

private:
    // Writes the depth prefix and the rest of the line in one call, then flushes.
    void writeLine(std::uint32_t depth, const char* format, const char* first, const char* second);
    void open(const char* path);
    void openIfPending();  // under mutex_

    std::FILE* file_ = nullptr;
    PathSource pendingPath_ = nullptr;
    std::atomic<std::uint32_t> depth_{0};  // read by the cancelling thread for its prefix
    std::uint32_t maxDepth_;
    Clock clock_;
    std::vector<std::string> names_;
    std::vector<std::int32_t> startTimes_;  // clock readings in milliseconds
    std::mutex mutex_;  // one line at a time, also for a message from a second thread
};

// The process-wide trace log ("qelvlogs.txt" in the current directory, depth 4),
// created on first use; the library forces that at load time.
//
// A program that defines (and exports from its executable) the C function
// qelv_program_trace_path() chooses the file itself: the log is then opened at its first
// line, at the path that function returns (nullptr: no trace). The qelv command does so
// for --trace; every other program gets "qelvlogs.txt" at load, as always. ELF only.
TraceLog& processLog();

void logEnter(const char* name);
void logLeave();
void logMessage(const char* level, const char* text);
// Formats into a message buffer of its own call (so a message from another thread can
// never overwrite it before it is written), cut to kMessageBufferSize - 1 characters.
void logMessagef(const char* level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Engines write to the trace log they are given; a null log means no trace at all (the
// reentrant interface passes none, the classic runs pass processLog()).
void traceMessage(TraceLog* log, const char* level, const char* text);
void traceMessagef(TraceLog* log, const char* level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Opens a bracket for the lifetime of the guard; declare it first in a function so that
// every return closes the bracket. The one-argument form writes to processLog().
class TraceBracket {
public:
    explicit TraceBracket(const char* name) : log_(&processLog()) { log_->enter(name); }
    TraceBracket(TraceLog* log, const char* name) : log_(log) {
        if (log_ != nullptr) log_->enter(name);
    }
    ~TraceBracket() {
        if (log_ != nullptr) log_->leave();
    }
    TraceBracket(const TraceBracket&) = delete;
    TraceBracket& operator=(const TraceBracket&) = delete;

private:
    TraceLog* log_;
};

}  // namespace qelv
