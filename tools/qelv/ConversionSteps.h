// Checks and messages that both conversion engines share, so that a picture fails
// with the same words whichever interface converts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "PictureConversion.h"

namespace qelv::cli {

using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A reason for an input that could not be read, when the file system knows one.
std::string unreadableReason(const std::string& input);

// An output whose folder is missing fails before a possibly long conversion is spent on it.
std::optional<std::string> outputFolderProblem(const std::string& output);

// Every output's folder problem, in the order given; true when there is none.
bool outputsCanBeWritten(const Job& job, PictureReport& report);

// The refusal of a segmentation that reached limit regions, with the options to raise.
std::string tooManyRegions(const std::string& input, std::int64_t limit, const Tuning& tuning);

// A cancelled picture leaves no output behind: the outputs already written go again.
void cancel(PictureReport& report);

// How an engine's writer of one output ended.
enum class WriteResult {
    Written,
    Unwritable,      // the file could not be created or completely written
    NothingToWrite,  // the engine had no complete conversion (a fault of the command)
};
using OutputWriter = std::function<WriteResult(OutputFormat format, const std::string& path)>;

// Writes every output of the job with the engine's writer, in the order requested,
// and sets the outcome; an interrupt meanwhile cancels the picture.
void writeOutputs(const Job& job, const OutputWriter& write, PictureReport& report);

}  // namespace qelv::cli
