/*
 * Turns the argument vector into Options, or into one error text. The arguments are walked from
 * left to right: inputs become pending jobs, and each option finds its row in a table whose
 * function stores the value. Checks that depend on several arguments wait until the walk ends,
 * because options may stand in any order; then the preset is applied, output names are derived and
 * their formats chosen. The first fault raises ArgumentError, which ends the parse and is caught
 * in parseCommandLine. The help text is kept here too and is written by hand, so a new table row
 * needs its own paragraph there.
 */
#include "CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>

#include "Presets.h"
#include "qelv.h"
#include "qelv/converter.h"

namespace qelv::cli {
namespace {

namespace fs = std::filesystem;

// Raised inside the parser only; parseCommandLine turns it into ParseResult::error.
struct ArgumentError {
    // The full text for the user; parseCommandLine passes it on unchanged.
    std::string message;
};

// Folds A to Z only, whatever the process locale, so a name gives the same result everywhere and
// the bytes of a UTF-8 name stay as they are.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// A leading '+' is accepted; blanks, trailing characters and hexadecimal are not.
std::string_view numberText(std::string_view text) {
    // from_chars takes a minus but no plus, so the plus is cut here: "+5" becomes "5". "+-5" keeps
    // its plus and is refused later, where cutting it would let -5 through; a lone "+" stays and
    // fails as no number. The view points into the caller's string, which must outlive it.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

// Reads into a long long and narrows afterwards, so one body serves the 16, 32 and 64 bit settings
// and a value too large for Int is reported with Int's own range: "40000" for an int16 parses,
// then fails against 32767. Tighter limits are left to the callers.
template <typename Int>
Int parseInteger(const std::string& option, const std::string& value) {
    const std::string_view text = numberText(value);
    long long parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    const bool whole = !text.empty() && end == text.data() + text.size();
    // "12x" yields 12 without an error code but stops before the end of the text, so it is caught
    // by whole. An overflow has its own code and goes on to the range check.
    if (error == std::errc::invalid_argument || (error == std::errc{} && !whole))
        throw ArgumentError{option + ": '" + value + "' is not a whole number"};
    constexpr long long low = std::numeric_limits<Int>::min();
    constexpr long long high = std::numeric_limits<Int>::max();
    // On overflow from_chars leaves parsed at 0, which would pass the bounds, so the error code
    // has to be tested as well.
    if (error == std::errc::result_out_of_range || parsed < low || parsed > high)
        throw ArgumentError{option + ": " + value + " is out of range (" + std::to_string(low) + ".." +
                            std::to_string(high) + ")"};
    return static_cast<Int>(parsed);
}

double parseReal(const std::string& option, const std::string& value) {
    const std::string_view text = numberText(value);
    double parsed = 0;
    // from_chars reads the C locale's format whatever the process locale says.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    const bool whole = !text.empty() && end == text.data() + text.size();
    if (error == std::errc::invalid_argument || (error == std::errc{} && !whole))
        throw ArgumentError{option + ": '" + value + "' is not a number"};
    // from_chars reads "inf" and "nan" without an error; isfinite keeps them out, so callers can
    // compare the result without thinking of NaN.
    if (error == std::errc::result_out_of_range || !std::isfinite(parsed))
        throw ArgumentError{option + ": " + value + " is out of range (a finite number is needed)"};
    return parsed;
}

// The colour distance is Euclidean over 8-bit R, G, B: no two colours are further apart
// than sqrt(3) * 255 = 441.7, so a threshold outside 0..441 means nothing more.
constexpr int kMaxColorDistance = 441;

// Two ranges apply in turn: 40000 is refused by parseInteger with the range of int16, while 500
// passes there and is refused here with the text about colours.
std::int16_t parseColorThreshold(const std::string& option, const std::string& value) {
    const auto parsed = parseInteger<std::int16_t>(option, value);
    if (parsed < 0 || parsed > kMaxColorDistance)
        throw ArgumentError{option + ": " + value + " is out of range (0.." + std::to_string(kMaxColorDistance) +
                            ", the largest distance between two colours)"};
    return parsed;
}

std::int32_t parseArea(const std::string& option, const std::string& value) {
    const auto parsed = parseInteger<std::int32_t>(option, value);
    // The upper bound is that of int32, which parseInteger has enforced; only negative values are
    // left to refuse, and 0 is allowed.
    if (parsed < 0) throw ArgumentError{option + ": " + value + " is out of range (0 or more pixels)"};
    return parsed;
}

double parseTolerance(const std::string& option, const std::string& value) {
    const double parsed = parseReal(option, value);
    // This test alone would let NaN through, since NaN < 0 is false; it relies on parseReal having
    // refused it.
    if (parsed < 0) throw ArgumentError{option + ": " + value + " is out of range (0 or more pixels)"};
    return parsed;
}

// An input with its output names as typed. finish() makes a Job of it once the output folder and
// the stream format are known; an empty outputs list means that the default name is still to be
// derived.
struct PendingJob {
    std::string input;
    std::vector<std::string> outputs;
};

// Declared ahead because a row's function takes the parser, while the parser's table is made of
// rows.
class Parser;

// One row per option: its long name, an optional one-letter alias, whether it takes a
// value, and what it does with it. A new option is a new row.
struct OptionRow {
    const char* name;  // "--json"
    char shortName;    // 'q' for -q, 0 when there is none
    bool takesValue;
    // A plain function pointer, so the table's lambdas cannot capture and are handed the parser.
    // name is the option as typed (-j or --jobs), for the error texts; value is empty for an
    // option that takes none.
    void (*apply)(Parser& parser, const std::string& name, const std::string& value);
};

// Serves a single parse, since finish() moves the options out. Two things steer the walk: next_,
// the argument to read next, and jobs_, whose last entry receives each -o.
class Parser {
public:
    // Skips the program name. The max makes the range empty, not reversed, when argc is 0.
    Parser(int argc, const char* const* argv) : args_(argv + 1, argv + std::max(argc, 1)) {}

    Options run() {
        bool optionsEnded = false;
        // next_ moves on before the argument is handled, so an option can take the following one
        // through value() and the loop resumes behind it: in "-j 4 a.png" the 4 is not mistaken
        // for an input.
        for (next_ = 0; next_ < args_.size();) {
            const std::string arg = args_[next_++];
            // A lone "-" is an input and so is an empty argument, whose test also keeps front()
            // from being called on an empty string. After "--", names that begin with a dash are
            // inputs too.
            if (optionsEnded || arg == "-" || arg.empty() || arg.front() != '-') {
                jobs_.push_back({arg, {}});
                // Outputs named before the first input belong to it.
                if (jobs_.size() == 1) jobs_.front().outputs = std::move(leadingOutputs_);
            } else if (arg == "--") {
                // Has to be tested before the prefix test below, which "--" would match as well.
                optionsEnded = true;
            } else if (arg.rfind("--", 0) == 0) {
                longOption(arg);
            } else {
                shortOption(arg);
            }
        }
        return finish();
    }

    // Filled by the table's rows while the arguments are read; the jobs, the progress mode and the
    // preset's values are added in finish().
    Options options;
    // Kept apart from options.progress, which is worked out in finish() when it is known whether
    // --quiet was given too.
    bool progressForced = false;
    // Tells a typed --jobs from the default count, so the classic engine drops to one job quietly
    // by default but refuses --jobs 4.
    bool jobsGiven = false;

    // The position on the line decides the owner: in "-o x.svg a.png -o y.eps b.png" both outputs
    // go to a.png, and b.png gets its default name.
    void addOutput(std::string path) {
        if (path.empty()) throw ArgumentError{"-o needs a file name"};
        if (jobs_.empty())
            leadingOutputs_.push_back(std::move(path));
        else
            jobs_.back().outputs.push_back(std::move(path));
    }

private:
    static const std::vector<OptionRow>& table();

    // The value of an option: after '=' in "--name=value", else the next argument.
    std::string value(const std::string& name, const std::optional<std::string>& attached) {
        // An attached value may be empty, as in "--output-dir="; the row's function decides
        // whether that is an error.
        if (attached) return *attached;
        if (next_ >= args_.size()) throw ArgumentError{name + " needs a value"};
        // Taken even when it begins with a dash, which is what lets "-o -" name standard output.
        return args_[next_++];
    }

    void longOption(const std::string& arg) {
        const auto equals = arg.find('=');
        // Without '=' the position is npos and substr gives the whole argument. The first '='
        // splits, so "--output=a=b.svg" names the file a=b.svg.
        const std::string name = arg.substr(0, equals);
        std::optional<std::string> attached;
        if (equals != std::string::npos) attached = arg.substr(equals + 1);
        for (const OptionRow& row : table()) {
            if (name != row.name) continue;
            if (!row.takesValue && attached) throw ArgumentError{name + " takes no value"};
            // value() is called just for rows that take one; otherwise a switch such as --json
            // would swallow the argument after it.
            row.apply(*this, name, row.takesValue ? value(name, attached) : std::string());
            return;
        }
        throw ArgumentError{"unknown option " + name};
    }

    // "-q", "-ofile" and "-o file"; one-letter options are not bundled.
    void shortOption(const std::string& arg) {
        for (const OptionRow& row : table()) {
            // arg[1] exists, because run() has already taken a lone "-" as an input. Rows without
            // a letter hold 0 and are passed over.
            if (row.shortName == 0 || arg[1] != row.shortName) continue;
            const std::string name = arg.substr(0, 2);
            if (!row.takesValue) {
                // Leaves the loop for the error below, which then shows the whole argument: "-qj"
                // is reported as it stands, not read as -q.
                if (arg.size() > 2) break;
                row.apply(*this, name, {});
            } else {
                // An equals sign has no meaning here: "-j4" gives 4, but "-j=4" hands "=4" to the
                // row, which refuses it as no whole number.
                row.apply(*this, name, arg.size() > 2 ? arg.substr(2) : value(name, std::nullopt));
            }
            return;
        }
        throw ArgumentError{"unknown option " + arg};
    }

    // Output paths, formats and the checks that need every argument seen.
    Options finish() {
        // Comes before the other checks so that "qelv --help" works without an input. Errors
        // raised during the walk, such as an unknown option, still win over it.
        if (options.help || options.version) return std::move(options);
        if (jobs_.empty()) throw ArgumentError{leadingOutputs_.empty() ? "no input picture given" : "-o given but no input picture"};
        if (options.quiet && progressForced) throw ArgumentError{"--quiet and --progress contradict each other"};
        // The trace log is the classic library's account of its work: --trace converts
        // through it as --classic does.
        const std::string classicBy = options.classic ? "--classic" : !options.tracePath.empty() ? "--trace" : "";
        // classicBy is both flag and wording: empty when the classic interface is not used, else
        // the option that the error texts blame. With both options given, --classic is named.
        if (!classicBy.empty() && options.regionLimit)
            throw ArgumentError{"--region-limit and " + classicBy + " contradict each other (the classic library's limit is " +
                                std::to_string(QELV_REGION_LIMIT) + ")"};
        if (!classicBy.empty() && options.pixelLimit)
            throw ArgumentError{"--pixel-limit and " + classicBy + " contradict each other (the classic library's limit is " +
                                std::to_string(QELV_MAX_PIXEL_LIMIT) + " pixels)"};
        // --jobs 1 passes, since it asks for what the classic engine does anyway.
        if (!classicBy.empty() && jobsGiven && options.parallelJobs > 1)
            throw ArgumentError{classicBy + " converts one picture at a time (the classic library holds one conversion per process); drop --jobs"};
        if (!classicBy.empty() && options.seams)
            throw ArgumentError{"--seams and " + classicBy + " contradict each other (the classic library writes its own files)"};
        // Must run before the loop over the jobs, which relies on streamFormat being set when an
        // output is "-".
        checkStandardStreams(classicBy);
        if (!classicBy.empty() && (options.alpha || options.alphaThreshold))
            throw ArgumentError{std::string(options.alpha ? "--alpha" : "--alpha-threshold") + " and " + classicBy +
                                " contradict each other (the classic library ignores alpha)"};
        if (!classicBy.empty()) {
            // --trace on its own switches the classic engine on here, so from this point one flag
            // covers both options, as the PDF check below needs.
            options.classic = true;
            options.parallelJobs = 1;
        }
        if (!options.preset.empty()) applyPreset();
        // --quiet together with --progress was refused above, so the order of these two tests
        // decides nothing.
        options.progress = options.quiet ? ProgressMode::Off : progressForced ? ProgressMode::Forced : ProgressMode::Auto;

        const fs::path outputDir = options.outputDir;
        std::set<fs::path> inputs;
        // All inputs are collected before the first output is checked, so an output that names a
        // later input is refused too: "a.png -o b.svg b.svg" fails. Standard input has no path to
        // protect.
        for (const PendingJob& job : jobs_)
            if (job.input != kStandardStream) inputs.insert(comparable(job.input));
        // Output paths taken so far, over all jobs: a.png and a.jpg in one folder both default to
        // a.svg, and the second is refused.
        std::set<fs::path> claimed;
        for (PendingJob& pending : jobs_) {
            Job job{pending.input, {}};
            if (pending.outputs.empty()) {
                // Named after the input: in the output folder, else beside the input.
                fs::path path = outputDir.empty() ? fs::path(pending.input) : outputDir / fs::path(pending.input).filename();
                // Only the last extension is replaced: dir/photo.v2.png gives dir/photo.v2.svg, or
                // out/photo.v2.svg with --output-dir out. The derived name is stored like a typed
                // one and so passes through the same checks below.
                pending.outputs.push_back(path.replace_extension(".svg").string());
            } else if (!outputDir.empty()) {
                for (std::string& output : pending.outputs) {
                    // Standard output and absolute paths are left as they are; the folder applies
                    // to relative names.
                    if (output == kStandardStream || !fs::path(output).is_relative()) continue;
                    // "../x.svg" would land beside the folder the user chose for every output.
                    const fs::path inside = fs::path(output).lexically_normal();
                    // The normal form gathers leading ".." at the front: "sub/../../x.svg" becomes
                    // "../x.svg" and is refused, while "sub/../x.svg" becomes "x.svg" and is
                    // accepted. The test for empty protects the dereference of begin().
                    if (inside.empty() || *inside.begin() == "..")
                        throw ArgumentError{output + ": leaves the output folder " + options.outputDir +
                                            " (an absolute path may name a file elsewhere)"};
                    // Rewritten in place, so the loop below checks and stores the final path.
                    output = (outputDir / output).string();
                }
            }
            for (const std::string& output : pending.outputs) {
                if (output == kStandardStream) {
                    // checkStandardStreams has made sure that a "-" output comes with a format, so
                    // the dereference holds. The file checks below do not apply to a stream.
                    job.outputs.push_back({output, *options.streamFormat});
                    continue;
                }
                const auto format = formatFromPath(output);
                if (!format)
                    throw ArgumentError{output + ": unknown output format (the name must end in .svg, .eps, .ps or .pdf)"};
                if (*format == OutputFormat::PDF && options.classic)
                    throw ArgumentError{output + ": the classic library writes no PDF (drop --classic)"};
                const fs::path key = comparable(output);
                if (inputs.count(key) != 0) throw ArgumentError{output + ": would overwrite an input picture"};
                // insert both claims the path and tells, through second, whether it was claimed
                // before.
                if (!claimed.insert(key).second) throw ArgumentError{output + ": named as output more than once"};
                job.outputs.push_back({output, *format});
            }
            options.jobs.push_back(std::move(job));
        }
        // options is a member, so a plain return would copy it; the parser is not used again.
        return std::move(options);
    }

    // "-" as an input reads standard input, "-o -" writes standard output: each stream
    // carries one picture or one document, and the classic interface only knows names.
    void checkStandardStreams(const std::string& classicBy) {
        std::size_t readers = 0;
        std::size_t writers = 0;
        for (const PendingJob& job : jobs_) {
            if (job.input == kStandardStream) {
                ++readers;
                // The outputs are still as typed at this point, default names being derived later
                // in finish(), so an empty list means that no -o was given.
                if (job.outputs.empty())
                    throw ArgumentError{std::string("- (standard input) needs -o: there is no file name to name its output after") +
                                        (options.outputDir.empty() ? "" : " in --output-dir")};
            }
            // Summed over all jobs, because the whole run shares one standard output: "a.png -o -
            // b.png -o -" counts 2 and is refused below.
            writers += static_cast<std::size_t>(std::count(job.outputs.begin(), job.outputs.end(), kStandardStream));
        }
        if (readers > 1) throw ArgumentError{"- (standard input) given as input more than once"};
        if (writers > 1) throw ArgumentError{"-o - given more than once (standard output takes one document)"};
        if (!classicBy.empty() && readers > 0)
            throw ArgumentError{"- (standard input) and " + classicBy + " contradict each other (the classic library opens pictures by name only)"};
        if (!classicBy.empty() && writers > 0)
            throw ArgumentError{"-o - and " + classicBy + " contradict each other (the classic library writes files by name only)"};
        if (writers > 0 && options.json)
            throw ArgumentError{"-o - and --json contradict each other (both write to standard output)"};
        if (writers > 0 && !options.streamFormat) throw ArgumentError{"-o - needs --format svg, eps, ps or pdf"};
        if (writers == 0 && options.streamFormat)
            throw ArgumentError{"--format names the format of -o - only (a file output takes it from its extension)"};
        options.writesStandardOutput = writers > 0;
    }

    // The preset's values through the options' own rows (so they are checked alike),
    // then the values given explicitly again, wherever they stood on the line.
    void applyPreset() {
        // Not null here: the --preset row stores a name only after findPreset has found it.
        const Preset* preset = findPreset(options.preset);
        // A copy, since the rows write straight into options.tuning. If a preset sets the minimum
        // area to 20 and the user typed 5, the row stores 20 and the assignments at the end put
        // the 5 back.
        const Tuning given = options.tuning;
        for (const PresetSetting& setting : preset->settings) {
            std::string option = "--" + setting.name;
            // A setting's underscores become dashes, so minimum_area finds the row --minimum-area.
            std::replace(option.begin(), option.end(), '_', '-');
            const auto row = std::find_if(table().begin(), table().end(), [&](const OptionRow& s) { return option == s.name; });
            if (row == table().end()) throw ArgumentError{"--preset " + preset->name + ": unknown setting " + setting.name};
            // A value the row cannot accept raises ArgumentError under the option's long name, as
            // if it had been typed.
            row->apply(*this, option, setting.value);
        }
        Tuning& tuning = options.tuning;
        // A new tuning option needs its own line here too; without it a preset would override the
        // value typed by the user.
        if (given.lowColorThreshold) tuning.lowColorThreshold = given.lowColorThreshold;
        if (given.hiColorThreshold) tuning.hiColorThreshold = given.hiColorThreshold;
        if (given.minimumArea) tuning.minimumArea = given.minimumArea;
        if (given.absCurveFit) tuning.absCurveFit = given.absCurveFit;
        if (given.relCurveFit) tuning.relCurveFit = given.relCurveFit;
        if (given.linearSimplify) tuning.linearSimplify = given.linearSimplify;
    }

    // Two spellings of one file ("a/../x.svg", "./x.svg") compare equal.
    static fs::path comparable(const std::string& path) {
        // Works on the text and the current folder, so the file need not exist: in /w, both
        // "a/../x.svg" and "x.svg" become /w/x.svg. Links are not resolved. If absolute() fails,
        // the given spelling is normalised alone.
        std::error_code error;
        fs::path absolute = fs::absolute(path, error);
        return (error ? fs::path(path) : absolute).lexically_normal();
    }

    std::vector<std::string> args_;
    // Index of the next unread argument; run() and value() both advance it.
    std::size_t next_ = 0;
    // In the order of the inputs on the line, which finish() keeps in options.jobs.
    std::vector<PendingJob> jobs_;
    // Outputs met before the first input, moved to that input when it appears. finish() reads the
    // list only when no input came, to choose the error text.
    std::vector<std::string> leadingOutputs_;
};

// Built once, on first use, and shared by all parsers. The first matching row wins, so names and
// letters have to be unique. A repeated option replaces its earlier value ("--jobs 2 --jobs 4"
// leaves 4), except -o, which adds an output each time.
const std::vector<OptionRow>& Parser::table() {
    static const std::vector<OptionRow> options = {
        {"--help", 'h', false, [](Parser& p, const std::string&, const std::string&) { p.options.help = true; }},
        {"--version", 0, false, [](Parser& p, const std::string&, const std::string&) { p.options.version = true; }},
        {"--quiet", 'q', false, [](Parser& p, const std::string&, const std::string&) { p.options.quiet = true; }},
        {"--json", 0, false, [](Parser& p, const std::string&, const std::string&) { p.options.json = true; }},
        {"--progress", 0, false, [](Parser& p, const std::string&, const std::string&) { p.progressForced = true; }},
        {"--output", 'o', true, [](Parser& p, const std::string&, const std::string& v) { p.addOutput(v); }},
        {"--format", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) {
             // Makes up a file name, "-.svg" for svg, so that the accepted formats are those of
             // formatFromPath, in any case. The dash is needed: ".svg" alone counts as a name
             // without an extension.
             const auto format = formatFromPath("-." + v);
             if (!format) throw ArgumentError{n + ": " + v + " is not an output format (svg, eps, ps or pdf)"};
             p.options.streamFormat = format;
         }},
        {"--output-dir", 0, true,
         [](Parser& p, const std::string&, const std::string& v) {
             // An empty outputDir stands for no folder chosen, so an empty value could not be told
             // from a missing option.
             if (v.empty()) throw ArgumentError{"--output-dir needs a folder name"};
             p.options.outputDir = v;
         }},
        {"--jobs", 'j', true,
         [](Parser& p, const std::string& n, const std::string& v) {
             const auto jobs = parseInteger<std::int32_t>(n, v);
             if (jobs < 1) throw ArgumentError{n + ": " + v + " is out of range (at least 1)"};
             p.options.parallelJobs = jobs;
             p.jobsGiven = true;
         }},
        {"--region-limit", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) {
             const auto limit = parseInteger<std::int32_t>(n, v);
             if (limit < 0) throw ArgumentError{n + ": " + v + " is out of range (0 for none, else a region count)"};
             // 0 is stored as no value, the same state as without the option, so it also takes
             // back an earlier --region-limit.
             p.options.regionLimit = limit == 0 ? std::nullopt : std::optional<std::int32_t>(limit);
         }},
        {"--pixel-limit", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) {
             const auto limit = parseInteger<std::int64_t>(n, v);
             if (limit < 0 || limit > QELV_MAX_PIXEL_LIMIT)
                 throw ArgumentError{n + ": " + v + " is out of range (0.." + std::to_string(QELV_MAX_PIXEL_LIMIT) +
                                     " pixels; 0: none but the largest picture)"};
             // Here 0 is kept as a value, unlike the region limit's, so it stays distinct from an
             // option not given, where the default limit applies.
             p.options.pixelLimit = limit;
         }},
        {"--classic", 0, false, [](Parser& p, const std::string&, const std::string&) { p.options.classic = true; }},
        {"--seams", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) {
             // options.seams stays empty until a mode is typed, which is how finish() knows to
             // refuse the option beside --classic, whichever mode it names.
             if (v == "sealed") {
                 p.options.seams = SeamsMode::Sealed;
             } else if (v == "exact") {
                 p.options.seams = SeamsMode::Exact;
             } else {
                 throw ArgumentError{n + ": " + v + " is not a seams mode (sealed or exact)"};
             }
         }},
        {"--alpha", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) {
             // Either mode sets options.alpha, so even --alpha ignore is refused together with
             // --classic.
             if (v == "keep") {
                 p.options.alpha = AlphaMode::Keep;
             } else if (v == "ignore") {
                 p.options.alpha = AlphaMode::Ignore;
             } else {
                 throw ArgumentError{n + ": " + v + " is not an alpha mode (keep or ignore)"};
             }
         }},
        {"--alpha-threshold", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) {
             const auto threshold = parseInteger<std::int32_t>(n, v);
             // 0 is left out because no alpha lies below it, so nothing would be transparent; 255
             // leaves just the fully opaque pixels painted.
             if (threshold < 1 || threshold > 255) throw ArgumentError{n + ": " + v + " is out of range (1..255)"};
             p.options.alphaThreshold = threshold;
         }},
        {"--preset", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) {
             if (findPreset(v) == nullptr) throw ArgumentError{n + ": unknown preset '" + v + "' (" + presetNames() + ")"};
             // Only the name is kept; the values wait for finish(), when the explicit settings are
             // known. With several presets the last one counts, and they do not add up.
             p.options.preset = v;
         }},
        {"--trace", 0, true,
         [](Parser& p, const std::string&, const std::string& v) {
             // An empty tracePath means no trace, and finish() tests it to choose the classic
             // engine.
             if (v.empty()) throw ArgumentError{"--trace needs a file name"};
             p.options.tracePath = v;
         }},
        {"--low-color-threshold", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) { p.options.tuning.lowColorThreshold = parseColorThreshold(n, v); }},
        {"--hi-color-threshold", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) { p.options.tuning.hiColorThreshold = parseColorThreshold(n, v); }},
        {"--minimum-area", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) { p.options.tuning.minimumArea = parseArea(n, v); }},
        {"--abs-curve-fit", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) { p.options.tuning.absCurveFit = parseTolerance(n, v); }},
        {"--rel-curve-fit", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) { p.options.tuning.relCurveFit = parseTolerance(n, v); }},
        {"--linear-simplify", 0, true,
         [](Parser& p, const std::string& n, const std::string& v) { p.options.tuning.linearSimplify = parseTolerance(n, v); }},
    };
    return options;
}

}  // namespace

// Looks at the last extension, in any case: "Logo.SVG" gives SVG, while "a.svg.gz" and a file
// named just ".svg" give nothing. The path is not opened, so the file need not exist.
std::optional<OutputFormat> formatFromPath(const std::string& path) {
    const std::string extension = lowerCase(fs::path(path).extension().string());
    if (extension == ".svg") return OutputFormat::SVG;
    if (extension == ".eps") return OutputFormat::EPS;
    if (extension == ".ps") return OutputFormat::PS;
    if (extension == ".pdf") return OutputFormat::PDF;
    return std::nullopt;
}

// Catches ArgumentError alone; other exceptions, such as a failed allocation, reach the caller.
// After an error options still holds its defaults, as the assignment did not take place, so error
// has to be looked at first. With --help or --version the job list is empty.
ParseResult parseCommandLine(int argc, const char* const* argv) {
    ParseResult result;
    try {
        result.options = Parser(argc, argv).run();
    } catch (const ArgumentError& error) {
        result.error = error.message;
    }
    return result;
}

std::string usageHint() { return "usage: qelv [OPTIONS] INPUT [-o OUTPUT]... [INPUT [-o OUTPUT]...]...  (qelv --help for more)"; }

std::string helpText() {
    // The empty string in front makes the first + a string concatenation. The two pixel limits are
    // inserted from the library's constants and follow them; the other numbers, such as 0..441,
    // the limit of 65500 and most defaults in brackets, are typed out and have to be changed
    // together with the code.
    return std::string() + R"(usage: qelv [OPTIONS] INPUT [-o OUTPUT]... [INPUT [-o OUTPUT]...]...

Converts raster pictures (any format FreeImage reads: PNG, JPEG, BMP, TIFF, ...) into
vector pictures made of filled areas bounded by lines and Bezier curves. An input's
format comes from its content (a PNG named .jpg, or without extension, is read as
the PNG it is) and a JPEG is turned as its EXIF orientation says, as viewers show it;
--classic goes by the name and keeps the stored rows, as the classic library does.

Outputs:
  -o, --output FILE        write the conversion of the input before it to FILE; the format
                           follows the extension: .svg, .eps, .ps or .pdf (any case; no PDF
                           with --classic). Several -o
                           write several files from one conversion. An -o before the
                           first input belongs to the first input.
                           Without -o: the input's name with the extension .svg.
                           -o - writes to standard output, in the format that
                           --format names; once only, and not with --json (which
                           prints there too). The document goes out whole once it is
                           complete: nothing reaches standard output when the picture
                           fails or is cancelled. Its EPS/PS %%Title is the input's
                           name (empty for standard input). Not with --classic
      --format FORMAT      the format of -o -: svg, eps, ps or pdf (required with it)
      --output-dir DIR     put every output in DIR (created when missing): default outputs
                           under the input's name, relative -o paths inside DIR (a
                           relative path that leaves DIR, like ../x.svg, is refused; an
                           absolute -o path is written where it says)

An existing output is replaced whole, only once every output of its picture is
complete: its mode and owner are kept, a symbolic link is written through to its
target (a dangling link or a link loop is refused), a hard link is broken. Inputs
and outputs that are not regular files (FIFOs, devices) are refused; - names
standard input or output.

An input named - is read from standard input, whole, before the conversion starts.
It needs an -o (its outputs have no name to follow, also with --output-dir), is
given once at most, and not with --classic or --trace (the classic library opens
pictures by name only), as in  curl -s URL | qelv - -o - --format svg > logo.svg

Tuning (the library's names; defaults in brackets):
      --preset NAME            a set of the values below for a kind of picture: photo,
                               logo, lineart or pixelart (see the README for each set and
                               the measurements behind it); options given explicitly,
                               before or after it, win over the preset's values
      --low-color-threshold N  [30]   colour distance below which pixels join a region as
                                      it grows from its seed pixel; higher: fewer, larger
                                      areas (whole number, 0..441)
      --hi-color-threshold N   [150]  colour distance below which a one-pixel region is
                                      merged into its nearest neighbour; the bound falls
                                      toward the low threshold as regions grow to the
                                      minimum area (whole number, 0..441)
      --minimum-area N         [10]   area in pixels over which that merge bound falls;
                                      higher: more small specks merged away (whole
                                      number, 0..2147483647)
      --abs-curve-fit X        [0]    fixed part of the curve-fitting tolerance, in pixels
      --rel-curve-fit X        [0.25] tolerance added per square root of the contour's
                                      length; higher: fewer, looser curves
      --linear-simplify X      [0.5]  curves that stay within X pixels of their chord
                                      become straight lines
      --region-limit N         [none] refuse a picture whose segmentation grows N regions
                                      or more ("too many regions"); 0: no limit
      --pixel-limit N          [)" + std::to_string(QELV_DEFAULT_PIXEL_LIMIT) + R"(] refuse a picture of more than N pixels
                                      (width x height, as its header announces them,
                                      before any pixel memory is taken); 0: no limit but
                                      the largest picture, )" + std::to_string(QELV_MAX_PIXEL_LIMIT) + R"( pixels. Not with
                                      --classic

Engine:
  -j, --jobs N             convert up to N pictures at the same time [the number of
                           processors]; reports, errors and outputs are the same for
                           every N, and come in the order of the inputs
      --classic            convert through the classic library interface, one picture at
                           a time: the very bytes its exports write, and its region limit
                           of 65500
      --seams MODE         [sealed] how neighbouring areas meet in the files: sealed (an
                           underlay keeps the background from showing through the
                           anti-aliased edges of viewers) or exact (the areas tile
                           exactly; viewers show a faint line along each seam).
                           Coordinates are on a 1/10000 px grid, the SVG has a viewBox.
                           Not with --classic
      --alpha MODE         [keep] what alpha does: keep (pixels more transparent than
                           the threshold belong to no area and no path covers them) or
                           ignore (alpha dropped: every pixel is painted). Not with
                           --classic
      --alpha-threshold N  [128] with --alpha keep, pixels whose alpha is below N
                           (1..255) are transparent. Not with --classic

Display:
      --progress           show the progress on standard error even when it is not a
                           terminal (then as plain lines: each running picture's step,
                           "Reading" while a large picture loads, "Stage 1/4 :
                           Segmentation" ..., and for several pictures the batch's
                           counts: done, running, failed, waiting)
  -q, --quiet              print nothing but errors
      --json               print one JSON object per picture on standard output, in input
                           order: input, outputs, width, height, pixels, grown_regions
                           (regions grown before merging), regions, surfaces, seconds
                           per step and in total, status, errors; a byte of a file name
                           that is not UTF-8 is written as \udcXX (XX its hex value), so
                           that Python's os.fsencode(name) gives the name's bytes back
      --trace FILE         write the classic library's trace of its work (functions
                           entered and left, with durations) to FILE; the trace comes
                           from the classic interface, so --trace converts as --classic
                           does. Without it, no trace is written
  -h, --help               show this help
      --version            show the version

qelv serve [--port N] [PICTURE...] serves a page on http://127.0.0.1:N/ to tune the
settings on a picture live (qelv serve --help for more).

Ctrl-C (or SIGTERM) cancels every running conversion, also while its picture loads:
no output of those pictures is written (their existing files stay as they were), no
further picture starts, and qelv exits with status 130 within a second; a second
Ctrl-C exits at once.

Exit status: 0 all pictures converted, 1 some picture failed (the others were still
converted), 2 bad arguments, 130 cancelled.
)";
}

}  // namespace qelv::cli
