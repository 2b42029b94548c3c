#include "ConversionSteps.h"

#include <filesystem>
#include <system_error>

#include "Interrupts.h"
#include "qelv/converter.h"

namespace qelv::cli {

namespace fs = std::filesystem;

std::string unreadableReason(const std::string& input) {
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (status.type() == fs::file_type::not_found) return "no such file";
    if (status.type() == fs::file_type::directory) return "is a folder, not a picture";
    return "cannot read the picture (unreadable, or not a format that FreeImage reads)";
}

std::optional<std::string> outputFolderProblem(const std::string& output) {
    fs::path folder = fs::path(output).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::directory) return std::nullopt;
    if (status.type() == fs::file_type::not_found) {
        // A path that runs through a regular file ("notes.txt/out.svg") reports "not a folder".
        for (fs::path up = folder; !up.empty() && up != up.parent_path(); up = up.parent_path()) {
            const fs::file_status s = fs::status(up, error);
            if (s.type() != fs::file_type::not_found && s.type() != fs::file_type::directory)
                return "cannot write " + output + ": " + up.string() + " is not a folder";
        }
        return "cannot write " + output + ": folder " + folder.string() + " does not exist";
    }
    return "cannot write " + output + ": " + folder.string() + " is not a folder";
}

bool outputsCanBeWritten(const Job& job, PictureReport& report) {
    for (const OutputRequest& output : job.outputs)
        if (auto problem = outputFolderProblem(output.path)) report.errors.push_back(*problem);
    return report.errors.empty();
}

std::string tooManyRegions(const std::string& input, std::int64_t limit, const Tuning& tuning) {
    return input + ": too many regions (the limit is " + std::to_string(limit) +
           "); try a higher --low-color-threshold (now " + std::to_string(tuning.lowColorThreshold.value_or(QELV_DEFAULT_LOW_COLOR_THRESHOLD)) +
           ") or --minimum-area (now " + std::to_string(tuning.minimumArea.value_or(QELV_DEFAULT_MINIMUM_AREA)) + ")";
}

void cancel(PictureReport& report) {
    for (const std::string& output : report.outputs) {
        std::error_code ignored;
        fs::remove(output, ignored);
    }
    report.outputs.clear();
    report.outcome = Outcome::Cancelled;
}

void writeOutputs(const Job& job, const OutputWriter& write, PictureReport& report) {
    const Clock::time_point start = Clock::now();
    for (const OutputRequest& output : job.outputs) {
        if (interrupted()) break;
        switch (write(output.format, output.path)) {
            case WriteResult::Written: report.outputs.push_back(output.path); break;
            case WriteResult::Unwritable:
                report.errors.push_back("cannot write " + output.path + " (converting " + job.input + ")");
                break;
            case WriteResult::NothingToWrite:
                report.errors.push_back(output.path + ": the library had no complete conversion to write");
                break;
        }
    }
    report.secondsExport = secondsSince(start);
    if (interrupted()) {
        cancel(report);
        return;
    }
    report.outcome = report.errors.empty() ? Outcome::Converted : Outcome::Failed;
}

}  // namespace qelv::cli
