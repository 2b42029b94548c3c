// Checks and messages that both conversion engines share, so that a picture fails
// with the same words whichever interface converts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "OutputFiles.h"
#include "PictureConversion.h"

namespace qelv::cli {

using Clock = std::chrono::steady_clock;
inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A reason for an input that could not be read, when the file system knows one.
std::string unreadableReason(const std::string& input);

// An output whose folder is missing fails before a possibly long conversion is spent on it.
std::optional<std::string> outputFolderProblem(const std::string& output);

// The checks before a conversion is spent on the job: an input that is no regular file
// (a FIFO, a device), every output's folder, and each output's staging name beside the
// file it replaces. The reasons go into the report; true when there is none.
bool prepareFiles(const Job& job, std::vector<StagedOutput>& staged, PictureReport& report);

// The refusal of a segmentation that reached limit regions, with the options to raise.
std::string tooManyRegions(const std::string& input, std::int64_t limit, const Tuning& tuning);

// Nothing of a cancelled picture has been put in place: only its staging files go.
// slot is the converting thread's (Interrupts.h).
void cancel(PictureReport& report, std::vector<StagedOutput>& staged, std::size_t slot);

// How an engine's writer of one output ended.
enum class WriteResult {
    Written,
    Unwritable,      // the file could not be created or completely written
    NothingToWrite,  // the engine had no complete conversion (a fault of the command)
};
// Writes one output, as the engine's library writes it, to a new file at path.
using OutputWriter = std::function<WriteResult(OutputFormat format, const std::string& path)>;
// Writes one output into document (for -o -); title is the EPS/PostScript %%Title.
// Empty for an engine that writes files only (the parser refuses -o - for it).
using DocumentWriter = std::function<WriteResult(OutputFormat format, const std::string& title, std::string& document)>;

// Writes one output into the open, new staging file descriptor (title: the EPS/PostScript
// %%Title, the output's name as requested). For an engine whose library hands its
// document out in pieces; the command then makes, syncs and renames the file itself.
using StreamWriter = std::function<WriteResult(OutputFormat format, const std::string& title, int descriptor)>;

// The %%Title of a document on standard output: the input's name, empty for standard input.
std::string standardOutputTitle(const Job& job);

// How messages name the input: "standard input" for "-".
std::string inputName(const Job& job);

// Phase one writes every output of the job under its staging name with the engine's
// writer; only when all are complete (and synced) does phase two rename them over their
// files, so an existing output is always either the old file or the complete new one,
// and a failure or a cancel of any one leaves every old file as it was. Sets the
// outcome; an interrupt meanwhile cancels the picture. A file output goes through
// writeStream when it is given (write may be empty then), else through write.
void writeOutputs(const Job& job, std::vector<StagedOutput>& staged, std::size_t slot, const OutputWriter& write,
                  const DocumentWriter& writeDocument, PictureReport& report, const StreamWriter& writeStream = {});

}  // namespace qelv::cli
