// qelv: converts raster pictures into SVG, EPS or PostScript vector pictures from a
// terminal or a script. Exit status: 0 all converted, 1 some picture failed, 2 bad
// arguments, 130 cancelled.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Batch.h"
#include "CommandLine.h"
#include "Interrupts.h"
#include "JsonReport.h"
#include "PictureConversion.h"
#include "ProgressMonitor.h"
#include "ServeCommand.h"
#include "qelv/converter.h"
#include "qelv/platform/Memory.h"

namespace {

using namespace qelv::cli;

// --trace FILE; set before the first library call, which is when the library asks.
std::string tracePath;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void printError(const std::string& line) { std::fprintf(stderr, "qelv: %s\n", line.c_str()); }

std::string streamName(const std::string& name, const char* stream) { return name == kStandardStream ? stream : name; }

std::string summary(const PictureReport& report) {
    std::string text = streamName(report.input, "standard input") + ": " + std::to_string(report.surfaces.value_or(0)) + " areas in ";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", report.secondsTotal);
    text += seconds;
    for (std::size_t i = 0; i < report.outputs.size(); ++i) text += (i == 0 ? " -> " : ", ") + streamName(report.outputs[i], "standard output");
    return text;
}

}  // namespace

// The library opens its trace log at its first line, at the path this returns; without
// --trace, none (and never "qelvlogs.txt" in the current folder).
extern "C" __attribute__((visibility("default"))) const char* qelv_program_trace_path() {
    return tracePath.empty() ? nullptr : tracePath.c_str();
}

int main(int argc, char** argv) {
    if (isServeCommand(argc, argv)) return execServe(argc, argv);
    const ParseResult parsed = parseCommandLine(argc, argv);
    if (!parsed.error.empty()) {
        printError(parsed.error);
        std::fprintf(stderr, "%s\n", usageHint().c_str());
        return kExitUsage;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("qelv %s\n", QELV_CLI_VERSION);
        return 0;
    }
    tracePath = options.tracePath;
    // A reader of -o - that goes away is a failure to write, reported as such, not a
    // silent death by SIGPIPE.
    if (options.writesStandardOutput) std::signal(SIGPIPE, SIG_IGN);
    if (!installInterruptHandlers()) {
        printError("cannot set up the Ctrl-C handling");
        return kExitFailed;
    }
    if (!options.outputDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.outputDir, error);
        if (error || !std::filesystem::is_directory(options.outputDir)) {
            printError("cannot create the output folder " + options.outputDir + (error ? ": " + error.message() : ""));
            return kExitFailed;
        }
    }

    SettingsHandle settings;
    if (!options.classic) {
        std::string error;
        settings = makeSettings(options, error);
        if (!settings) {
            printError(error);
            return kExitUsage;
        }
    }
    const int threads = options.classic ? 1 : options.parallelJobs > 0 ? options.parallelJobs : availableProcessors();
    // Conversions running side by side hand their threaded stages' parts to one pool of
    // workers, one for each processor the command may run on, rather than each starting
    // threads of its own for every stage: the parts go to whichever workers are free, so
    // the processors stay busy while some conversions are in a one-thread stage. Without
    // a pool (no thread to be had) each stage starts its own, as with one job.
    if (settings && threads > 1 && options.jobs.size() > 1) {
        qelv_pool* const pool = qelv_pool_new(availableProcessors());
        if (pool != nullptr) qelv_settings_set_pool(settings.get(), pool);
        qelv_pool_free(pool);  // the settings and the converters made from them hold it
    }
    const ConverterFactory factory = [&options, &settings](std::size_t slot) {
        return options.classic ? makeClassicConverter(options.tuning, slot) : makeConverter(settings.get(), options.tuning, slot);
    };
    // The memory a conversion frees is kept for the next one (a batch's pictures are much
    // alike) rather than returned and mapped again; what this holds until the command
    // exits is in the README, under --jobs.
    qelv::platform::keepFreedMemoryForReuse();
    const BatchOutcome outcome =
        runBatch(options.jobs, threads, chooseProgressDisplay(options.progress), factory, [&options](const PictureReport& report) {
            if (options.json) std::printf("%s\n", jsonReport(report).c_str());
            for (const std::string& error : report.errors) printError(error);
            if (report.outcome == Outcome::Cancelled) printError(streamName(report.input, "standard input") + ": cancelled");
            // With -o - standard output carries the document alone.
            if (report.outcome == Outcome::Converted && !options.quiet && !options.json)
                std::fprintf(options.writesStandardOutput ? stderr : stdout, "%s\n", summary(report).c_str());
        });
    if (outcome.cancelled) return kInterruptedExitStatus;
    return outcome.anyFailed ? kExitFailed : 0;
}