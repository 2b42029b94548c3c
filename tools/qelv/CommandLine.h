// The qelv command's arguments: parsing, checking every value before any work, and the help text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelv::cli {

enum class OutputFormat { SVG, EPS, PS, PDF };

// How the areas meet in the files of the default engine (the classic one writes exact seams
// in its own number format).
enum class SeamsMode { Sealed, Exact };

// The name that stands for standard input (as an input) or standard output (as -o).
inline constexpr const char* kStandardStream = "-";

// What alpha does on the default engine: transparent pixels stay empty, or alpha is dropped
// (the classic library always drops it).
enum class AlphaMode { Keep, Ignore };

struct OutputRequest {
    std::string path;  // as it will be written (the output folder already applied); "-": standard output
    OutputFormat format = OutputFormat::SVG;
    bool toStandardOutput() const { return path == kStandardStream; }
};

// One input picture and the files its conversion is written to, in the order given.
struct Job {
    std::string input;  // "-": the picture is read from standard input
    std::vector<OutputRequest> outputs;
    bool fromStandardInput() const { return input == kStandardStream; }
};

// Tuning values given on the command line; those not given keep the library's defaults.
struct Tuning {
    std::optional<std::int16_t> lowColorThreshold;
    std::optional<std::int16_t> hiColorThreshold;
    std::optional<std::int32_t> minimumArea;
    std::optional<double> absCurveFit;
    std::optional<double> relCurveFit;
    std::optional<double> linearSimplify;
};

enum class ProgressMode { Auto, Forced, Off };

struct Options {
    std::vector<Job> jobs;
    Tuning tuning;
    // A named set of tuning values (--preset); the values given explicitly win over it.
    std::string preset;
    // Segmentations that grow this many regions or more are refused; nothing: no limit.
    std::optional<std::int32_t> regionLimit;
    // Pictures of more pixels than this are refused from their header; nothing: the
    // library's default; 0: no limit but the largest picture.
    std::optional<std::int64_t> pixelLimit;
    // Through the classic process-wide interface, byte for byte what it writes (its
    // region limit included); one picture at a time.
    bool classic = false;
    std::optional<AlphaMode> alpha;             // --alpha; not given: keep (the default engine only)
    std::optional<std::int32_t> alphaThreshold;  // --alpha-threshold; not given: the library's 128
    std::optional<SeamsMode> seams;  // --seams; not given: sealed (the default engine only)
    int parallelJobs = 0;  // pictures converted at the same time; 0: one per core
    std::string outputDir;  // empty: outputs go where their paths say
    std::string tracePath;  // --trace: the library's trace log goes there; empty: no trace
    ProgressMode progress = ProgressMode::Auto;
    bool quiet = false;  // errors only
    bool json = false;   // one JSON object per picture on standard output
    // --format: the format of -o - (standard output has no extension to tell it).
    std::optional<OutputFormat> streamFormat;
    bool writesStandardOutput = false;  // some -o -: the summary lines go to standard error
    bool help = false;
    bool version = false;
};

struct ParseResult {
    Options options;
    std::string error;  // one line; empty when the arguments are usable
};

// Parses argv[1..argc-1]. Nothing is read or written here: the files are only named.
ParseResult parseCommandLine(int argc, const char* const* argv);

// The format that an output path's extension asks for (case-insensitive), if any.
std::optional<OutputFormat> formatFromPath(const std::string& path);

std::string helpText();
std::string usageHint();  // the line printed after an argument error

}  // namespace qelv::cli
