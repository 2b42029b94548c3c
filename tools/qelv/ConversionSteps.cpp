/*
 * Takes one job from path checks to finished files, filling a PictureReport with the errors,
 * written outputs and outcome. prepareFiles must run first: it builds the staged list, whose entry
 * i belongs to output i of the job, and writeOutputs relies on that pairing. Writing goes to
 * staging places first, and publishing starts only once every output has been written without
 * error. The slot number names the list of staging files to be removed on exit, which is kept in
 * step with the staged list.
 */
#include "ConversionSteps.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Interrupts.h"
#include "qelv/converter.h"

namespace qelv::cli {

namespace fs = std::filesystem;

// Looks at the path itself to find a more precise reason. The error_code overload does not throw,
// so a path whose status cannot be read ends in the general message.
std::string unreadableReason(const std::string& input) {
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (status.type() == fs::file_type::not_found) return "no such file";
    if (status.type() == fs::file_type::directory) return "is a folder, not a picture";
    return "cannot read the picture (unreadable, or not a format that FreeImage reads)";
}

std::optional<std::string> outputFolderProblem(const std::string& output) {
    fs::path folder = fs::path(output).parent_path();
    // A bare name such as "out.svg" has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::directory) return std::nullopt;
    if (status.type() == fs::file_type::not_found) {
        // A path that runs through a regular file ("notes.txt/out.svg") reports "not a folder".
        for (fs::path up = folder; !up.empty() && up != up.parent_path(); up = up.parent_path()) {
            // For "notes.txt/sub/out.svg" the folder "notes.txt/sub" is not found, so the walk
            // goes up to "notes.txt" and names that as the obstacle. It ends at an empty path or
            // at the root, which is its own parent.
            const fs::file_status s = fs::status(up, error);
            if (s.type() != fs::file_type::not_found && s.type() != fs::file_type::directory)
                return "cannot write " + output + ": " + up.string() + " is not a folder";
        }
        return "cannot write " + output + ": folder " + folder.string() + " does not exist";
    }
    return "cannot write " + output + ": " + folder.string() + " is not a folder";
}

std::string standardOutputTitle(const Job& job) { return job.fromStandardInput() ? std::string() : job.input; }

std::string inputName(const Job& job) { return job.fromStandardInput() ? "standard input" : job.input; }

// Collects the problems of the input and of all outputs instead of stopping at the first, so the
// user sees them together. The result is false as well if the report already held errors on entry.
bool prepareFiles(const Job& job, std::vector<StagedOutput>& staged, PictureReport& report) {
    if (job.fromStandardInput()) {
        // A picture typed on a terminal is never a picture: say so rather than wait.
        if (isatty(STDIN_FILENO) == 1) report.errors.push_back("standard input is a terminal: pipe or redirect a picture into it");
    } else if (auto problem = inputProblem(job.input)) {
        report.errors.push_back(*problem);
    }
    // Sized up front so that an output that fails its check still keeps its place and the indexes
    // stay aligned.
    staged.assign(job.outputs.size(), StagedOutput{});
    for (std::size_t i = 0; i < job.outputs.size(); ++i) {
        if (job.outputs[i].toStandardOutput())
            staged[i] = standardOutputStage();
        else if (auto problem = outputFolderProblem(job.outputs[i].path))
            report.errors.push_back(*problem);
        else if (auto refused = stageOutput(job.outputs[i].path, staged[i]))
            report.errors.push_back(*refused);
    }
    return report.errors.empty();
}

std::string tooManyRegions(const std::string& input, std::int64_t limit, const Tuning& tuning) {
    return input + ": too many regions (the limit is " + std::to_string(limit) +
           "); try a higher --low-color-threshold (now " + std::to_string(tuning.lowColorThreshold.value_or(QELV_DEFAULT_LOW_COLOR_THRESHOLD)) +
           ") or --minimum-area (now " + std::to_string(tuning.minimumArea.value_or(QELV_DEFAULT_MINIMUM_AREA)) + ")";
}

namespace {

// "cannot write out.svg: No space left on device (converting in.png)": the system's
// reason when the failed call left one in errno (cleared before the call).
std::string writeFailure(const std::string& output, const std::string& input, int error) {
    // With an errno of 0 the reason is left out: "cannot write out.svg (converting in.png)".
    return "cannot write " + output + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
           " (converting " + input + ")";
}

void removeOnExit(const std::vector<StagedOutput>& staged, std::size_t slot) {
    std::vector<std::string> paths;
    for (const StagedOutput& output : staged)
        if (!output.toStandardOutput) paths.push_back(output.staging);
    setFilesToRemoveOnExit(slot, paths);
}

void discardAll(std::vector<StagedOutput>& staged, std::size_t slot) {
    for (StagedOutput& output : staged) discard(output);
    // Emptied only after the files are discarded, so they stay listed for removal until then.
    setFilesToRemoveOnExit(slot, {});
}

}  // namespace

// Clears the output list so that a cancelled picture names no files; errors already reported stay.
void cancel(PictureReport& report, std::vector<StagedOutput>& staged, std::size_t slot) {
    discardAll(staged, slot);
    report.outputs.clear();
    report.outcome = Outcome::Cancelled;
}

void writeOutputs(const Job& job, std::vector<StagedOutput>& staged, std::size_t slot, const OutputWriter& write,
                  const DocumentWriter& writeDocument, PictureReport& report, const StreamWriter& writeStream) {
    const Clock::time_point start = Clock::now();
    removeOnExit(staged, slot);
    for (std::size_t i = 0; i < staged.size() && !interrupted(); ++i) {
        const OutputRequest& output = job.outputs[i];
        // Cleared for each output, so a failure cannot be blamed on an error left by an earlier
        // call.
        errno = 0;
        if (staged[i].toStandardOutput) {
            // An empty writeDocument counts as nothing to write. Otherwise the document is held in
            // memory until the publishing step.
            const WriteResult result = writeDocument ? writeDocument(output.format, standardOutputTitle(job), staged[i].document)
                                                     : WriteResult::NothingToWrite;
            staged[i].written = result == WriteResult::Written;
            if (result == WriteResult::NothingToWrite)
                report.errors.push_back("standard output: the library had no complete conversion to write");
            else if (result != WriteResult::Written)
                report.errors.push_back("cannot write standard output (converting " + inputName(job) + ")");
            continue;
        }
        if (writeStream) {
            const bool complete = writeStaging(staged[i], [&](int descriptor) {
                return writeStream(output.format, staged[i].requested, descriptor) == WriteResult::Written;
            });
            if (!complete) report.errors.push_back(writeFailure(output.path, job.input, errno));
            continue;
        }
        const WriteResult result = write(output.format, staged[i].staging);
        staged[i].written = result == WriteResult::Written;
        // A successful write may still leave errno set; clearing it lets a failure of
        // completeStaging report its own reason.
        if (result == WriteResult::Written) errno = 0;
        if (result == WriteResult::Written && completeStaging(staged[i], output.format == OutputFormat::EPS || output.format == OutputFormat::PS)) {
            removeOnExit(staged, slot);  // a new title gives a new staging name
        } else if (result == WriteResult::NothingToWrite) {
            report.errors.push_back(output.path + ": the library had no complete conversion to write");
        } else {
            report.errors.push_back(writeFailure(output.path, job.input, errno));
        }
    }
    // The last look at the interrupt flag here: once publishing begins, the loop goes through all
    // outputs.
    if (interrupted()) {
        cancel(report, staged, slot);
        report.secondsExport = secondsSince(start);
        return;
    }
    // One failed write among three outputs means that none is published.
    if (report.errors.empty()) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            errno = 0;
            // A failed publish does not undo earlier ones: if the second of two fails, the report
            // lists the first as an output, carries an error for the second, and the outcome is
            // Failed.
            if (staged[i].toStandardOutput ? publishToStandardOutput(staged[i]) : publish(staged[i]))
                report.outputs.push_back(job.outputs[i].path);
            else if (staged[i].toStandardOutput)
                report.errors.push_back("cannot write standard output (converting " + inputName(job) + ")");
            else
                report.errors.push_back(writeFailure(job.outputs[i].path, job.input, errno));
        }
    }
    discardAll(staged, slot);
    report.secondsExport = secondsSince(start);
    report.outcome = report.errors.empty() ? Outcome::Converted : Outcome::Failed;
}

}  // namespace qelv::cli
