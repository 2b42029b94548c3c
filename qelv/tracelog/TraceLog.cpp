#include "qelv/tracelog/TraceLog.h"

#include <chrono>
#include <cstdarg>
#include <cstring>

#include "qelv/platform/FileSystem.h"

namespace qelv {
namespace {

constexpr const char* kBuildDate = "26.02.2003";
constexpr const char* kUnnamed = "fonction sans nom";

// Reads the clock once at load time so that readings count from the start of the process.
[[maybe_unused]] const std::int32_t clockAnchor = TraceLog::processClock();

}  // namespace

#if !defined(_WIN32)
// Defined by a program that chooses its trace file itself (see processLog()).
extern "C" __attribute__((weak)) const char* qelv_program_trace_path();
#endif

// Wall time, as a signed 32-bit count of milliseconds.
std::int32_t TraceLog::processClock() {
    using SteadyClock = std::chrono::steady_clock;
    static const SteadyClock::time_point processStart = SteadyClock::now();
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - processStart).count());
}

TraceLog::TraceLog(std::uint32_t maxDepth, const char* path, Clock clock) : maxDepth_(maxDepth), clock_(clock) { open(path); }

void TraceLog::open(const char* path) {
    if (path == nullptr) return;
    // A symbolic link or anything but a regular file at path is not opened: a link
    // planted in the working folder must not have its target overwritten.
    file_ = platform::openTraceFile(path);
    if (file_ == nullptr) return;  // no trace then, but the library keeps working
    std::fprintf(file_, "MORANDE BNX LIB - Build date : %s\n", kBuildDate);
    std::fflush(file_);
}

void TraceLog::openAtFirstLine(PathSource source) {
    std::lock_guard lock(mutex_);
    pendingPath_ = source;
}

void TraceLog::openIfPending() {
    if (pendingPath_ == nullptr) return;
    const PathSource source = pendingPath_;
    pendingPath_ = nullptr;
    open(source());
}

// The file stays open on purpose: the runtime closes it at process end, and every write
// was flushed, so the trace is complete at any moment.
TraceLog::~TraceLog() = default;

void TraceLog::writeLine(std::uint32_t depth, const char* format, const char* first, const char* second) {
    if (file_ == nullptr) return;
    std::string line(depth, '-');
    char body[kMessageBufferSize + 64];
    std::snprintf(body, sizeof body, format, first, second);
    line += body;
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
}

void TraceLog::enter(const char* name) {
    std::lock_guard lock(mutex_);
    openIfPending();
    const std::uint32_t depth = depth_.load(std::memory_order_relaxed) + 1;
    depth_.store(depth, std::memory_order_relaxed);
    if (depth > maxDepth_) {  // counted, not recorded
        if (file_ != nullptr) std::fflush(file_);
        return;
    }
    names_.emplace_back(name != nullptr && name[0] != '\0' ? name : kUnnamed);
    startTimes_.push_back(clock_());
    writeLine(depth, "> %s%s\n", names_.back().c_str(), "");
}

void TraceLog::leave() {
    std::lock_guard lock(mutex_);
    openIfPending();
    const std::uint32_t depth = depth_.load(std::memory_order_relaxed);
    if (depth == 0) return;  // an unbalanced leave has nothing to close
    if (depth > maxDepth_) {
        depth_.store(depth - 1, std::memory_order_relaxed);
        return;
    }
    const double seconds = (clock_() - startTimes_.back()) * 0.001;
    // "%3.lf" prints the seconds rounded to a whole number, at least three characters wide.
    char closing[64];
    std::snprintf(closing, sizeof closing, " (%3.lf s)", seconds);
    writeLine(depth, "< %s%s\n", names_.back().c_str(), closing);
    names_.pop_back();
    startTimes_.pop_back();
    depth_.store(depth - 1, std::memory_order_relaxed);
}

void TraceLog::message(const char* level, const char* text) {
    std::lock_guard lock(mutex_);
    openIfPending();
    // A message from the cancelling thread takes the conversion thread's current depth.
    const std::uint32_t depth = depth_.load(std::memory_order_relaxed);
    if (depth > maxDepth_) {
        if (file_ != nullptr) std::fflush(file_);
        return;
    }
    writeLine(depth, "%s : %s\n", level, text);
}

TraceLog& processLog() {
    static TraceLog& log = [] () -> TraceLog& {
#if !defined(_WIN32)
        if (qelv_program_trace_path != nullptr) {
            static TraceLog chosen(4, nullptr);
            chosen.openAtFirstLine(&qelv_program_trace_path);
            return chosen;
        }
#endif
        static TraceLog classic(4, "qelvlogs.txt");
        return classic;
    }();
    return log;
}

void logEnter(const char* name) { processLog().enter(name); }
void logLeave() { processLog().leave(); }
void logMessage(const char* level, const char* text) { processLog().message(level, text); }

void logMessagef(const char* level, const char* format, ...) {
    char messageBuffer[TraceLog::kMessageBufferSize];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(messageBuffer, sizeof messageBuffer, format, args);
    va_end(args);
    processLog().message(level, messageBuffer);
}

void traceMessage(TraceLog* log, const char* level, const char* text) {
    if (log != nullptr) log->message(level, text);
}

void traceMessagef(TraceLog* log, const char* level, const char* format, ...) {
    if (log == nullptr) return;
    char messageBuffer[TraceLog::kMessageBufferSize];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(messageBuffer, sizeof messageBuffer, format, args);
    va_end(args);
    log->message(level, messageBuffer);
}

}  // namespace qelv
