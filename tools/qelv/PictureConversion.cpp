#include "PictureConversion.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "Interrupts.h"
#include "OutputFiles.h"
#include "qelv.h"

namespace qelv::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A reason that the library's -1 does not give, when the file system knows one.
std::string unreadableReason(const std::string& input) {
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (status.type() == fs::file_type::not_found) return "no such file";
    if (status.type() == fs::file_type::directory) return "is a folder, not a picture";
    return "cannot read the picture (unreadable, or not a format that FreeImage reads)";
}

// An output whose folder is missing fails before a possibly long conversion is spent on it.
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

int exportTo(OutputFormat format, const std::string& path) {
    switch (format) {
        case OutputFormat::SVG: return QELV_ExportSVG(path.c_str());
        case OutputFormat::EPS: return QELV_ExportEPS(path.c_str());
        case OutputFormat::PS: return QELV_ExportPS(path.c_str());
    }
    return QELV_ERROR_INPUT_MISSING;
}

void removeOnExit(const std::vector<StagedOutput>& staged) {
    std::vector<std::string> paths;
    for (const StagedOutput& output : staged) paths.push_back(output.staging);
    setFilesToRemoveOnExit(paths);
}

void discardAll(std::vector<StagedOutput>& staged) {
    for (StagedOutput& output : staged) discard(output);
    setFilesToRemoveOnExit({});
}

std::string tooManyRegions(const std::string& input, const Tuning& tuning) {
    return input + ": too many regions (the limit is " + std::to_string(QELV_REGION_LIMIT) +
           "); try a higher --low-color-threshold (now " + std::to_string(tuning.lowColorThreshold.value_or(30)) +
           ") or --minimum-area (now " + std::to_string(tuning.minimumArea.value_or(10)) + ")";
}

// Nothing of a cancelled picture has been put in place: only its staging files go.
void cancel(PictureReport& report, std::vector<StagedOutput>& staged) {
    discardAll(staged);
    report.outputs.clear();
    report.outcome = Outcome::Cancelled;
}

// Phase one writes every output under its staging name; only when all are complete
// (and synced) does phase two rename them over their files, so an existing output is
// always either the old file or the complete new one, and a failure or a cancel of
// any one leaves every old file as it was.
void writeOutputs(const Job& job, std::vector<StagedOutput>& staged, PictureReport& report) {
    removeOnExit(staged);
    for (std::size_t i = 0; i < staged.size() && !interrupted(); ++i) {
        const OutputRequest& output = job.outputs[i];
        const int result = exportTo(output.format, staged[i].staging);
        staged[i].written = result == 0;
        if (result == 0 && completeStaging(staged[i], output.format != OutputFormat::SVG)) {
            removeOnExit(staged);  // a new title gives a new staging name
        } else if (result == 0 || result == QELV_ERROR_OUTPUT_UNWRITABLE) {
            report.errors.push_back("cannot write " + output.path + " (converting " + job.input + ")");
        } else {
            report.errors.push_back(output.path + ": the library had no complete conversion to write (" +
                                    std::to_string(result) + ")");
        }
    }
    if (interrupted()) {
        cancel(report, staged);
        return;
    }
    if (!report.errors.empty()) {
        discardAll(staged);
        return;
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (publish(staged[i]))
            report.outputs.push_back(job.outputs[i].path);
        else
            report.errors.push_back("cannot write " + job.outputs[i].path + " (converting " + job.input + ")");
    }
    discardAll(staged);
}

// The steps of one conversion; each early return leaves the reason in the report.
void runSteps(const Job& job, ProgressDisplay display, const Tuning& tuning, PictureReport& report) {
    if (auto problem = inputProblem(job.input)) report.errors.push_back(*problem);
    std::vector<StagedOutput> staged(job.outputs.size());
    for (std::size_t i = 0; i < job.outputs.size(); ++i) {
        if (auto problem = outputFolderProblem(job.outputs[i].path))
            report.errors.push_back(*problem);
        else if (auto refused = stageOutput(job.outputs[i].path, staged[i]))
            report.errors.push_back(*refused);
    }
    if (!report.errors.empty()) return;

    Clock::time_point step = Clock::now();
    const int bytes = QELV_Open(job.input.c_str());
    report.secondsOpen = secondsSince(step);
    if (interrupted()) {
        cancel(report, staged);
        return;
    }
    if (bytes < 0) {
        report.errors.push_back(job.input + ": " + unreadableReason(job.input));
        return;
    }
    report.pixels = bytes / 3;

    int regions = 0;
    int surfaces = 0;
    {
        ProgressMonitor monitor(display, fs::path(job.input).filename().string());
        // Segmentation first, on its own, for the region count; QELV_Vectorize then finds
        // the segmentation up to date and goes on with the contours.
        step = Clock::now();
        regions = QELV_Segmentation();
        report.secondsSegmentation = secondsSince(step);
        if (regions >= 0 && !interrupted()) {
            step = Clock::now();
            surfaces = QELV_Vectorize();
            report.secondsVectorization = secondsSince(step);
        }
        monitor.stop();
    }
    // A run that completed although a signal came counts as cancelled too: the user asked.
    if (interrupted() || regions == QELV_ERROR_CANCELLED || surfaces == QELV_ERROR_CANCELLED) {
        cancel(report, staged);
        return;
    }
    if (regions == QELV_ERROR_FAILED || surfaces == QELV_ERROR_FAILED) {
        report.errors.push_back(tooManyRegions(job.input, tuning));
        return;
    }
    if (regions < 0 || surfaces < 0) {
        report.errors.push_back(job.input + ": the library found no picture to convert (status " +
                                std::to_string(QELV_GetStatus()) + ")");
        return;
    }
    report.regions = regions;
    report.surfaces = surfaces;

    step = Clock::now();
    writeOutputs(job, staged, report);
    report.secondsExport = secondsSince(step);
    if (report.outcome == Outcome::Cancelled) return;
    report.outcome = report.errors.empty() ? Outcome::Converted : Outcome::Failed;
}

}  // namespace

PictureReport convertPicture(const Job& job, ProgressDisplay display, const Tuning& tuning) {
    PictureReport report;
    report.input = job.input;
    const Clock::time_point start = Clock::now();
    runSteps(job, display, tuning, report);
    QELV_Free();  // the picture and its results go before the next picture comes
    report.secondsTotal = secondsSince(start);
    return report;
}

void applyTuning(const Tuning& tuning) {
    if (tuning.lowColorThreshold) QELV_SetLowColorThreshold(*tuning.lowColorThreshold);
    if (tuning.hiColorThreshold) QELV_SetHiColorThreshold(*tuning.hiColorThreshold);
    if (tuning.minimumArea) QELV_SetMinimumArea(*tuning.minimumArea);
    if (tuning.absCurveFit) QELV_SetAbsoluteCurveFit(*tuning.absCurveFit);
    if (tuning.relCurveFit) QELV_SetRelativeCurveFit(*tuning.relCurveFit);
    if (tuning.linearSimplify) QELV_SetLinearSimplify(*tuning.linearSimplify);
}

}  // namespace qelv::cli
