#include "PictureConversion.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "Interrupts.h"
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

int exportTo(const OutputRequest& output) {
    switch (output.format) {
        case OutputFormat::SVG: return QELV_ExportSVG(output.path.c_str());
        case OutputFormat::EPS: return QELV_ExportEPS(output.path.c_str());
        case OutputFormat::PS: return QELV_ExportPS(output.path.c_str());
    }
    return QELV_ERROR_INPUT_MISSING;
}

std::string tooManyRegions(const std::string& input, const Tuning& tuning) {
    return input + ": too many regions (the limit is " + std::to_string(QELV_REGION_LIMIT) +
           "); try a higher --low-color-threshold (now " + std::to_string(tuning.lowColorThreshold.value_or(30)) +
           ") or --minimum-area (now " + std::to_string(tuning.minimumArea.value_or(10)) + ")";
}

// The outputs already written for a cancelled picture go again: a cancelled picture
// leaves no output behind.
void cancel(PictureReport& report) {
    for (const std::string& output : report.outputs) {
        std::error_code ignored;
        fs::remove(output, ignored);
    }
    report.outputs.clear();
    report.outcome = Outcome::Cancelled;
}

// The steps of one conversion; each early return leaves the reason in the report.
void runSteps(const Job& job, ProgressDisplay display, const Tuning& tuning, PictureReport& report) {
    for (const OutputRequest& output : job.outputs)
        if (auto problem = outputFolderProblem(output.path)) report.errors.push_back(*problem);
    if (!report.errors.empty()) return;

    Clock::time_point step = Clock::now();
    const int bytes = QELV_Open(job.input.c_str());
    report.secondsOpen = secondsSince(step);
    if (interrupted()) {
        cancel(report);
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
        cancel(report);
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
    for (const OutputRequest& output : job.outputs) {
        if (interrupted()) {
            cancel(report);
            return;
        }
        const int result = exportTo(output);
        if (result == 0)
            report.outputs.push_back(output.path);
        else if (result == QELV_ERROR_OUTPUT_UNWRITABLE)
            report.errors.push_back("cannot write " + output.path + " (converting " + job.input + ")");
        else
            report.errors.push_back(output.path + ": the library had no complete conversion to write (" +
                                    std::to_string(result) + ")");
    }
    report.secondsExport = secondsSince(step);
    if (interrupted()) {
        cancel(report);
        return;
    }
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
