// The qelv command as a user or a script meets it: the built program runs as a child
// process in the test's own working directory.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "LongPicture.h"
#include "MiniJson.h"
#include "qelv.h"
#include "qelv/converter.h"

namespace {

namespace fs = std::filesystem;
using qelv::test::CliProcess;
using qelv::test::CliResult;
using qelv::test::JsonReader;
using qelv::test::JsonValue;
using qelv::test::runQelv;
using qelv::test::writeLongPicture;

// The paths are absolute or relative just as QELV_TEST_DATA_DIR gives them, so an output named
// without a folder still lands in the working directory. Tests that rely on the default output
// name take a localCopy first, because that output is written beside the input.
const std::string kRose = std::string(QELV_TEST_DATA_DIR) + "/rose.png";  // 70x46 photo
const std::string kText = std::string(QELV_TEST_DATA_DIR) + "/text.png";  // 516x333 text

// Reads in binary mode, so carriage returns and zero bytes arrive unchanged and whole files can be
// compared byte for byte. A file that cannot be opened gives an empty string rather than an error.
// A comparison of two files therefore needs a check beside it that at least one was really
// written, such as a size or an exit status.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. A child process started on the next line thus sees the full content. The text goes out
// with its stored length, so a std::string holding zero bytes is written whole.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Copies a bundled picture into the working directory, so outputs beside it land there.
std::string localCopy(const std::string& source, const std::string& name) {
    // A plain name such as "rose.png" has an empty parent path, which is replaced by "." because
    // an empty path names no folder to create. For "pictures/rose.png" the folder pictures is made
    // first, without which the copy would throw.
    fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
    // Overwriting keeps a repeated run in the same working directory from throwing on the copy
    // left by the run before.
    fs::copy_file(source, name, fs::copy_options::overwrite_existing);
    return name;
}

// Splits at newlines without keeping them. "a\nb\n" and "a\nb" both give two entries, and an empty
// text gives none. A count of lines therefore says nothing about a final newline; tests that care
// about it compare the raw text instead.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Files with a vector extension in the working directory (recursively).
std::vector<std::string> vectorFiles() {
    // The walk starts at ".", so the paths found begin with "./", and callers have to expect
    // "./pictures/rose.svg" rather than "pictures/rose.svg". The order is whatever the file system
    // gives: a caller that compares more than one path sorts the result first.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator("."))
        if (entry.is_regular_file()) {
            // The comparison is case-sensitive, so "ROSE.SVG" would not be found. Folders are
            // already left out by the regular-file test above, which lets a test keep a folder
            // called taken.svg without it counting as an output.
            const std::string ext = entry.path().extension().string();
            if (ext == ".svg" || ext == ".eps" || ext == ".ps" || ext == ".pdf") found.push_back(entry.path().string());
        }
    return found;
}

// Serves as the failure text of the assertions. A process ended by a signal keeps the initial
// status of CliResult and therefore shows as "exit -1 (killed)".
std::string describe(const CliResult& r) {
    return "exit " + std::to_string(r.status) + (r.exited ? "" : " (killed)") + "\nstdout: " + r.out + "\nstderr: " + r.err;
}


// ---------------------------------------------------------------------------------
// Help and version

TEST(CliInfo, HelpNamesEveryOptionWithItsDefaultAndTheTraceLog) {
    // The help is checked against the defaults written out here, so changing a default in the
    // program means changing this table too. The defaults are compared as text: "[0.50]" would not
    // match "[0.5]".
    const CliResult r = runQelv({"--help"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    const struct {
        const char* option;
        const char* defaultText;
    } options[] = {
        {"--low-color-threshold", "[30]"}, {"--hi-color-threshold", "[150]"}, {"--minimum-area", "[10]"},
        {"--abs-curve-fit", "[0]"},        {"--rel-curve-fit", "[0.25]"},     {"--linear-simplify", "[0.5]"},
        {"--pixel-limit", "[268435456]"},
    };
    for (const auto& o : options) {
        // Takes the text from the first mention of the option to the end of that line, and the
        // default has to stand in that piece. An option named earlier in the help, in an example
        // for instance, would be looked up there and fail. Without a closing newline the length is
        // huge and substr cuts it at the end of the text.
        const auto line = r.out.find(o.option);
        ASSERT_NE(line, std::string::npos) << o.option;
        const std::string rest = r.out.substr(line, r.out.find('\n', line) - line);
        EXPECT_NE(rest.find(o.defaultText), std::string::npos) << o.option << " line: " << rest;
    }
    for (const char* word : {"-o", "--output-dir", "--progress", "--quiet", "--json", "--version", "--trace FILE",
                             "absolute -o path", "\\udcXX", "--jobs", "--region-limit", "--classic", "grown_regions",
                             "\"Reading\"", "EXIF orientation"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // Help that was asked for is regular output, so it belongs on standard output with status 0. A
    // script can then pipe it without redirecting standard error.
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(CliInfo, VersionPrintsTheProjectVersion) {
    const CliResult r = runQelv({"--version"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // The version is joined to the literals beside it by the preprocessor's string concatenation,
    // so QELV_PROJECT_VERSION has to be defined as a quoted string. The comparison covers the
    // whole output, the final newline included.
    EXPECT_EQ(r.out, "qelv " QELV_PROJECT_VERSION "\n");
}

// ---------------------------------------------------------------------------------
// Argument checks: each refused before any picture is read (exit 2, no output).

struct RefusedCase {
    // Becomes part of the GoogleTest name through the generator at the end of the instantiation.
    // It must therefore be unique in the list and consist of letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;  // "rose.png" is a readable picture in the working directory
    // Matched as a part of the first error line, so a case may give the complete message or just
    // the piece that identifies the reason.
    const char* message;            // expected in the error line
};
// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it the struct would be shown as a dump of its bytes, pointers included, which says nothing to a
// reader and can differ between runs.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CliRefusal : public ::testing::TestWithParam<RefusedCase> {};

// Runs one refused command line and checks the whole contract of a refusal: status 2, the reason
// on the first line of standard error, the usage hint on the second, an empty standard output and
// no vector file anywhere below the working directory.
TEST_P(CliRefusal, ExitsWithStatusTwoAndOneErrorLineAndTheUsageHint) {
    const RefusedCase& c = GetParam();
    // The picture is really there, so a refusal cannot be mistaken for a failure to open rose.png,
    // which would end with status 1.
    localCopy(kRose, "rose.png");
    const CliResult r = runQelv(c.args);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 2) << c.name << "\n" << describe(r);
    const std::vector<std::string> err = lines(r.err);
    // This has to stop the test when the count is wrong, because the lines below index err[0] and
    // err[1].
    ASSERT_EQ(err.size(), 2u) << c.name << "\n" << r.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means that the line
    // begins with the prefix. The same idiom tests prefixes throughout these tests.
    EXPECT_EQ(err[0].rfind("qelv: ", 0), 0u) << c.name << ": " << err[0];
    EXPECT_NE(err[0].find(c.message), std::string::npos) << c.name << ": " << err[0];
    EXPECT_NE(err[1].find("usage: qelv"), std::string::npos) << c.name << ": " << err[1];
    EXPECT_TRUE(r.out.empty()) << c.name;
    EXPECT_TRUE(vectorFiles().empty()) << c.name << ": an output was written";
}

// Numbers meet two checks with different messages. 32768 does not fit 16 bits and is reported with
// -32768..32767; 32767 fits and is then refused by the range 0..441. That bound is the distance
// from black to white, the square root of 3 x 255 x 255, about 441.7, cut to a whole number.
// Outputs are compared as normalised paths, so a.svg and ./sub/../a.svg count as the same file.
// drawing.svg need not exist: its default output has its own name, which is enough to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Values, CliRefusal,
    ::testing::Values(
        RefusedCase{"low_not_a_number", {"rose.png", "--low-color-threshold", "abc"}, "--low-color-threshold: 'abc' is not a whole number"},
        RefusedCase{"low_above_16_bits", {"rose.png", "--low-color-threshold", "32768"}, "32768 is out of range (-32768..32767)"},
        RefusedCase{"low_below_16_bits", {"rose.png", "--low-color-threshold=-32769"}, "-32769 is out of range (-32768..32767)"},
        RefusedCase{"low_fraction", {"rose.png", "--low-color-threshold", "1.5"}, "'1.5' is not a whole number"},
        RefusedCase{"low_hexadecimal", {"rose.png", "--low-color-threshold", "0x1f"}, "'0x1f' is not a whole number"},
        RefusedCase{"low_leading_blank", {"rose.png", "--low-color-threshold", " 5"}, "' 5' is not a whole number"},
        RefusedCase{"low_empty", {"rose.png", "--low-color-threshold="}, "'' is not a whole number"},
        RefusedCase{"hi_above_16_bits", {"rose.png", "--hi-color-threshold", "40000"}, "--hi-color-threshold: 40000 is out of range"},
        RefusedCase{"hi_not_a_number", {"rose.png", "--hi-color-threshold", "high"}, "--hi-color-threshold: 'high' is not a whole number"},
        RefusedCase{"area_above_32_bits", {"rose.png", "--minimum-area", "2147483648"}, "--minimum-area: 2147483648 is out of range"},
        RefusedCase{"area_below_32_bits", {"rose.png", "--minimum-area", "-2147483649"}, "-2147483649 is out of range"},
        RefusedCase{"area_huge", {"rose.png", "--minimum-area", "99999999999999999999999"}, "is out of range"},
        RefusedCase{"area_exponent", {"rose.png", "--minimum-area", "1e3"}, "'1e3' is not a whole number"},
        RefusedCase{"abs_not_a_number", {"rose.png", "--abs-curve-fit", "abc"}, "--abs-curve-fit: 'abc' is not a number"},
        RefusedCase{"abs_nan", {"rose.png", "--abs-curve-fit", "nan"}, "--abs-curve-fit: nan is out of range"},
        RefusedCase{"abs_infinite", {"rose.png", "--abs-curve-fit", "inf"}, "inf is out of range"},
        RefusedCase{"rel_overflow", {"rose.png", "--rel-curve-fit", "1e999"}, "--rel-curve-fit: 1e999 is out of range"},
        RefusedCase{"rel_trailing", {"rose.png", "--rel-curve-fit", "0.5x"}, "'0.5x' is not a number"},
        RefusedCase{"linear_decimal_comma", {"rose.png", "--linear-simplify", "0,5"}, "--linear-simplify: '0,5' is not a number"},
        RefusedCase{"linear_minus_infinity", {"rose.png", "--linear-simplify=-inf"}, "-inf is out of range"},
        // Meaningful ranges: a colour distance lies in 0..441, areas and tolerances are not negative.
        RefusedCase{"low_negative", {"rose.png", "--low-color-threshold", "-1"},
                    "--low-color-threshold: -1 is out of range (0..441, the largest distance between two colours)"},
        RefusedCase{"low_above_441", {"rose.png", "--low-color-threshold", "442"},
                    "--low-color-threshold: 442 is out of range (0..441, the largest distance between two colours)"},
        RefusedCase{"hi_negative", {"rose.png", "--hi-color-threshold=-150"},
                    "--hi-color-threshold: -150 is out of range (0..441, the largest distance between two colours)"},
        RefusedCase{"hi_above_441", {"rose.png", "--hi-color-threshold", "32767"},
                    "--hi-color-threshold: 32767 is out of range (0..441, the largest distance between two colours)"},
        RefusedCase{"area_negative", {"rose.png", "--minimum-area", "-1"}, "--minimum-area: -1 is out of range (0 or more pixels)"},
        RefusedCase{"abs_negative", {"rose.png", "--abs-curve-fit", "-0.01"}, "--abs-curve-fit: -0.01 is out of range (0 or more pixels)"},
        RefusedCase{"rel_negative", {"rose.png", "--rel-curve-fit", "-0.5"}, "--rel-curve-fit: -0.5 is out of range (0 or more pixels)"},
        RefusedCase{"linear_negative", {"rose.png", "--linear-simplify", "-2"}, "--linear-simplify: -2 is out of range (0 or more pixels)"},
        RefusedCase{"classic_negative_area", {"rose.png", "--classic", "--minimum-area", "-5"},
                    "--minimum-area: -5 is out of range (0 or more pixels)"},
        RefusedCase{"value_missing", {"rose.png", "--minimum-area"}, "--minimum-area needs a value"},
        RefusedCase{"unknown_long_option", {"rose.png", "--colour", "3"}, "unknown option --colour"},
        RefusedCase{"unknown_short_option", {"-x", "rose.png"}, "unknown option -x"},
        RefusedCase{"flag_with_value", {"rose.png", "--json=yes"}, "--json takes no value"},
        RefusedCase{"no_input", {"--json"}, "no input picture given"},
        RefusedCase{"output_without_input", {"-o", "a.svg"}, "-o given but no input picture"},
        RefusedCase{"output_value_missing", {"rose.png", "-o"}, "-o needs a value"},
        RefusedCase{"unknown_output_format", {"rose.png", "-o", "rose.pdfx"}, "rose.pdfx: unknown output format"},
        RefusedCase{"classic_pdf", {"rose.png", "--classic", "-o", "rose.pdf"}, "rose.pdf: the classic library writes no PDF"},
        RefusedCase{"classic_with_seams", {"rose.png", "--classic", "--seams", "exact"},
                    "--seams and --classic contradict each other"},
        RefusedCase{"classic_with_alpha", {"rose.png", "--classic", "--alpha", "keep"},
                    "--alpha and --classic contradict each other (the classic library ignores alpha)"},
        RefusedCase{"unknown_alpha", {"rose.png", "--alpha", "drop"}, "--alpha: drop is not an alpha mode (keep or ignore)"},
        RefusedCase{"alpha_threshold_range", {"rose.png", "--alpha-threshold", "0"}, "--alpha-threshold: 0 is out of range (1..255)"},
        RefusedCase{"unknown_seams", {"rose.png", "--seams", "tight"}, "--seams: tight is not a seams mode (sealed or exact)"},
        RefusedCase{"output_without_extension", {"rose.png", "-o", "rose"}, "rose: unknown output format"},
        RefusedCase{"same_output_twice", {"rose.png", "-o", "a.svg", "-o", "./sub/../a.svg"}, "named as output more than once"},
        RefusedCase{"two_inputs_one_output", {"--output-dir", "out", "rose.png", "sub/rose.png"}, "out/rose.svg: named as output more than once"},
        RefusedCase{"output_overwrites_input", {"drawing.svg"}, "drawing.svg: would overwrite an input picture"},
        RefusedCase{"quiet_and_progress", {"rose.png", "--quiet", "--progress"}, "--quiet and --progress contradict each other"},
        RefusedCase{"jobs_zero", {"rose.png", "--jobs", "0"}, "--jobs: 0 is out of range (at least 1)"},
        RefusedCase{"jobs_not_a_number", {"rose.png", "-j", "many"}, "-j: 'many' is not a whole number"},
        RefusedCase{"region_limit_negative", {"rose.png", "--region-limit", "-5"}, "--region-limit: -5 is out of range"},
        RefusedCase{"region_limit_above_32_bits", {"rose.png", "--region-limit", "4294967296"}, "4294967296 is out of range"},
        RefusedCase{"classic_with_region_limit", {"rose.png", "--classic", "--region-limit", "100"},
                    "--region-limit and --classic contradict each other (the classic library's limit is 65500)"},
        RefusedCase{"pixel_limit_negative", {"rose.png", "--pixel-limit", "-1"},
                    "--pixel-limit: -1 is out of range (0..715827882 pixels; 0: none but the largest picture)"},
        RefusedCase{"pixel_limit_above_the_largest_picture", {"rose.png", "--pixel-limit", "715827883"},
                    "--pixel-limit: 715827883 is out of range (0..715827882 pixels; 0: none but the largest picture)"},
        RefusedCase{"pixel_limit_not_a_number", {"rose.png", "--pixel-limit", "12M"}, "--pixel-limit: '12M' is not a whole number"},
        RefusedCase{"classic_with_pixel_limit", {"rose.png", "--classic", "--pixel-limit", "1000"},
                    "--pixel-limit and --classic contradict each other (the classic library's limit is 715827882 pixels)"},
        RefusedCase{"trace_with_pixel_limit", {"rose.png", "--trace", "t.txt", "--pixel-limit", "1000"},
                    "--pixel-limit and --trace contradict each other"},
        RefusedCase{"classic_with_jobs", {"rose.png", "--classic", "--jobs", "4"}, "--classic converts one picture at a time"},
        RefusedCase{"classic_with_value", {"rose.png", "--classic=yes"}, "--classic takes no value"},
        RefusedCase{"trace_with_jobs", {"rose.png", "--trace", "t.txt", "-j", "2"}, "--trace converts one picture at a time"},
        RefusedCase{"stdout_without_format", {"rose.png", "-o", "-"}, "-o - needs --format svg, eps, ps or pdf"},
        RefusedCase{"stdout_unknown_format", {"rose.png", "-o", "-", "--format", "png"}, "--format: png is not an output format"},
        RefusedCase{"format_without_stdout", {"rose.png", "--format", "svg"}, "--format names the format of -o - only"},
        RefusedCase{"stdout_twice", {"rose.png", "-o", "-", "--format", "svg", "rose.png", "-o", "-"},
                    "-o - given more than once (standard output takes one document)"},
        RefusedCase{"stdout_twice_one_input", {"rose.png", "-o", "-", "-o", "-", "--format", "eps"}, "-o - given more than once"},
        RefusedCase{"stdout_with_json", {"rose.png", "-o", "-", "--format", "svg", "--json"},
                    "-o - and --json contradict each other (both write to standard output)"},
        RefusedCase{"stdout_with_classic", {"rose.png", "-o", "-", "--format", "svg", "--classic"}, "-o - and --classic contradict each other"},
        RefusedCase{"stdin_without_output", {"-"}, "- (standard input) needs -o"},
        RefusedCase{"stdin_with_output_dir", {"--output-dir", "out", "-"}, "- (standard input) needs -o: there is no file name to name its output after in --output-dir"},
        RefusedCase{"stdin_twice", {"-", "-o", "a.svg", "-", "-o", "b.svg"}, "- (standard input) given as input more than once"},
        RefusedCase{"stdin_with_classic", {"--classic", "-", "-o", "a.svg"}, "- (standard input) and --classic contradict each other"},
        RefusedCase{"stdin_with_trace", {"--trace", "t.txt", "-", "-o", "a.svg"}, "- (standard input) and --trace contradict each other"},
        RefusedCase{"trace_with_region_limit", {"rose.png", "--trace=t.txt", "--region-limit", "9"},
                    "--region-limit and --trace contradict each other"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Values at the edges of each setter's range pass the checks: the tool goes on to the
// picture, which here is missing, so it fails with status 1 instead of 2.
struct AcceptedCase {
    // Used as the test's name in the same way as in RefusedCase, with the same demand for a unique
    // name of letters, digits and underscores.
    const char* name;
    // Options alone, without a picture: the test appends the input itself. The last option has to
    // be complete, since a value left out would swallow the picture's name.
    std::vector<std::string> options;
};
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class CliAcceptance : public ::testing::TestWithParam<AcceptedCase> {};

// Acceptance is shown indirectly. Status 2 would mean that the arguments were refused; status 1
// with the message about the file means that the checks were passed and the work on the picture
// began. No conversion is needed, which keeps even the extreme values quick to test.
TEST_P(CliAcceptance, ValueIsAcceptedAndTheMissingPictureIsReported) {
    const AcceptedCase& c = GetParam();
    std::vector<std::string> args = c.options;
    args.push_back("missing.png");
    const CliResult r = runQelv(args);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << describe(r);
    // The whole of standard error is compared, so a warning about an accepted value, or a usage
    // hint after the message, would fail the case as well.
    EXPECT_EQ(r.err, "qelv: missing.png: no such file\n") << c.name;
}

// These are the counterparts of the refused values: 441 passes where 442 does not, and 715827882
// where 715827883 does not. "-0" is accepted as zero although negative numbers are refused.
// --classic and --trace go together with a job count of 1; the refused cases use 4 and 2, so the
// conflict lies in the number and not in the option's presence.
INSTANTIATE_TEST_SUITE_P(
    Values, CliAcceptance,
    ::testing::Values(AcceptedCase{"low_max", {"--low-color-threshold", "441"}},
                      AcceptedCase{"low_min", {"--low-color-threshold", "0"}},
                      AcceptedCase{"hi_max", {"--hi-color-threshold", "441"}},
                      AcceptedCase{"hi_min", {"--hi-color-threshold", "-0"}},
                      AcceptedCase{"hi_plus_sign", {"--hi-color-threshold=+150"}},
                      AcceptedCase{"area_max", {"--minimum-area", "2147483647"}},
                      AcceptedCase{"area_min", {"--minimum-area", "0"}},
                      AcceptedCase{"abs_exponent", {"--abs-curve-fit", "1e-3"}},
                      AcceptedCase{"rel_zero", {"--rel-curve-fit", "0"}},
                      AcceptedCase{"abs_negative_zero", {"--abs-curve-fit", "-0"}},
                      AcceptedCase{"linear_zero", {"--linear-simplify", "0.0"}},
                      AcceptedCase{"linear_large", {"--linear-simplify", "1e300"}},
                      AcceptedCase{"region_limit_none", {"--region-limit", "0"}},
                      AcceptedCase{"region_limit_max", {"--region-limit=2147483647"}},
                      AcceptedCase{"pixel_limit_none", {"--pixel-limit", "0"}},
                      AcceptedCase{"pixel_limit_max", {"--pixel-limit=715827882"}},
                      AcceptedCase{"pixel_limit_one", {"--pixel-limit", "1"}},
                      AcceptedCase{"jobs_attached", {"-j3"}},
                      AcceptedCase{"classic_one_job", {"--classic", "--jobs", "1"}},
                      AcceptedCase{"trace_one_job", {"--trace", "trace.txt", "-j1"}},
                      AcceptedCase{"all_six", {"--low-color-threshold", "45", "--hi-color-threshold", "100", "--minimum-area", "25",
                                               "--abs-curve-fit", "0.75", "--rel-curve-fit", "0.5", "--linear-simplify", "1.25"}}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Conversions

struct FormatCase {
    // Names the test after the spelling of the extension rather than the format, because svg and
    // eps each appear in two spellings.
    const char* name;
    const char* output;
    // Compared as a prefix, so it may be as short as "<?xml" where the case is about the choice of
    // format and not about the exact header.
    const char* header;  // the file's first bytes
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class CliFormat : public ::testing::TestWithParam<FormatCase> {};

// Converts the same photo under different output names and recognises the format by the first
// bytes of the file. There is no option for the format here: the extension is the sole hint the
// command gets.
TEST_P(CliFormat, OutputExtensionChoosesTheFormat) {
    const FormatCase& c = GetParam();
    const CliResult r = runQelv({kRose, "-o", c.output});
    ASSERT_TRUE(r.exited && r.status == 0) << c.name << "\n" << describe(r);
    const std::string text = readFile(c.output);
    EXPECT_EQ(text.rfind(c.header, 0), 0u) << c.name << ": " << text.substr(0, 80);
    // A correct header alone would pass the check above, so the size shows that drawing content
    // follows it.
    EXPECT_GT(text.size(), 1000u) << c.name;
    EXPECT_TRUE(r.err.empty()) << c.name << ": " << r.err;  // no terminal: no progress display
    EXPECT_NE(r.out.find(c.output), std::string::npos) << c.name << ": " << r.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, CliFormat,
                         ::testing::Values(FormatCase{"svg", "rose.svg", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<svg"},
                                           FormatCase{"eps", "rose.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"},
                                           FormatCase{"ps", "rose.ps", "%!PS-Adobe-2.0 EPSF-2.0\n"},
                                           FormatCase{"svg_upper_case", "ROSE.SVG", "<?xml"},
                                           FormatCase{"eps_mixed_case", "rose.Eps", "%!PS-Adobe-3.0 EPSF-3.0\n"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Standard input and output: "-" as the input, "-o -" with --format.

// The EPS/PS title line of text with its name taken out, so that a document whose
// title names its file compares with one on standard output.
std::string withoutTitle(const std::string& text, const std::string& title) {
    // Replaces the one line that depends on the document's name by a fixed one. "%%Title:
    // rose.eps" in a file and "%%Title: " in a document from standard input both become "%%Title:
    // ", after which the rest has to agree byte for byte.
    const std::string line = "%%Title: " + title + "\n";
    const std::size_t at = text.find(line);
    // A title that is not found gives a text naming the line looked for instead of the document.
    // The comparison at the caller then fails and its message shows which title was expected.
    if (at == std::string::npos) return "no title line '" + line + "'";
    std::string copy = text;
    copy.replace(at, line.size(), "%%Title: \n");
    return copy;
}

struct StreamCase {
    // Used three times: as the value of --format, as the extension of the files to compare with,
    // and as the test's name.
    const char* format;      // --format and the extension of the file compared with
    // Chooses whether both sides of the comparisons go through withoutTitle. For SVG and PDF it is
    // false and the bytes have to agree as they are, which also shows that those formats do not
    // carry the file's name.
    bool titled;             // EPS/PS: the title names the file, the input on standard output
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.format; }

class CliStandardStreams : public ::testing::TestWithParam<StreamCase> {};

// qelv - -o - --format F < rose.png gives the file output's bytes, the title aside.
TEST_P(CliStandardStreams, StdinToStdoutGivesTheFileOutputsBytes) {
    // The file output made first is the reference; the document is then produced by a pipe from
    // input to output, by a named input on standard output, and as a second file of that same run.
    // The four may differ in their title lines and nowhere else.
    const StreamCase& c = GetParam();
    localCopy(kRose, "rose.png");
    const std::string file = std::string("rose.") + c.format;
    const CliResult fromFile = runQelv({"rose.png", "-o", file, "-q"});
    ASSERT_TRUE(fromFile.exited && fromFile.status == 0) << describe(fromFile);
    const std::string expected = readFile(file);
    // readFile gives an empty string for a file that is not there. Without this check, an empty
    // reference could be matched by an empty standard output.
    ASSERT_GT(expected.size(), 1000u);

    // The second argument of runQelv is the file opened as the child's standard input, the
    // equivalent of "< rose.png". The program itself sees just "-" and has no name to put in a
    // title.
    const CliResult piped = runQelv({"-", "-o", "-", "--format", c.format}, "rose.png");
    ASSERT_TRUE(piped.exited && piped.status == 0) << c.format << "\n" << describe(piped);
    // The titles expected differ by source: the file holds its own name, such as rose.eps, while a
    // picture from standard input leaves the title empty. Both are blanked before the comparison.
    EXPECT_EQ(c.titled ? withoutTitle(expected, file) : expected, c.titled ? withoutTitle(piped.out, "") : piped.out) << c.format;
    // Standard output holds the document alone; the summary goes to standard error.
    EXPECT_EQ(piped.err.rfind("standard input: 51 areas in ", 0), 0u) << piped.err;
    // The arrow and the destination are checked apart from the start of the line, because the time
    // between them changes from run to run.
    EXPECT_NE(piped.err.find(" -> standard output\n"), std::string::npos) << piped.err;

    // A named input on standard output: its name is the title; one conversion feeds a
    // file and standard output alike.
    const CliResult named = runQelv({"rose.png", "-o", "-", "-o", std::string("copy.") + c.format, "--format", c.format, "-q"});
    // --format applies to the "-" output; the file copy.<format> beside it is named so that its
    // extension agrees.
    ASSERT_TRUE(named.exited && named.status == 0) << describe(named);
    // Here the title on standard output is the input's name, rose.png, not an output name as in a
    // file. Passing the wrong one to withoutTitle would make the comparison fail on the title
    // alone.
    EXPECT_EQ(c.titled ? withoutTitle(expected, file) : expected, c.titled ? withoutTitle(named.out, "rose.png") : named.out) << c.format;
    const std::string copy = readFile(std::string("copy.") + c.format);
    EXPECT_EQ(c.titled ? withoutTitle(expected, file) : expected, c.titled ? withoutTitle(copy, std::string("copy.") + c.format) : copy);
    // With -q the summary is dropped altogether; it is not moved to standard error as in the piped
    // run above.
    EXPECT_TRUE(named.err.empty()) << named.err;
}

// The first value is the format and the second says whether its title line has to be blanked. A
// format added here needs the right value: true without a title line makes withoutTitle report
// that none was found.
INSTANTIATE_TEST_SUITE_P(Formats, CliStandardStreams,
                         ::testing::Values(StreamCase{"svg", false}, StreamCase{"eps", true}, StreamCase{"ps", true},
                                           StreamCase{"pdf", false}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.format); });

// As a shell pipe gives it: cat x.png | qelv - -o out.svg (a pipe cannot seek).
TEST(CliStandardInput, APipeIsReadWholeAndConvertedLikeTheFile) {
    // The case above redirects a regular file, in which a reader can seek back. This one uses a
    // real pipe, so a decoder that needs to jump about in its input works only if the bytes were
    // gathered first.
    localCopy(kRose, "rose.png");
    ASSERT_TRUE(runQelv({"rose.png", "-o", "file.svg", "-q"}).status == 0);
    // The program's path stands in single quotes so that blanks in it survive the shell.
    // --output-dir applies to a named output of standard input too, so the result is expected in
    // od/out.svg, and the folder od does not exist beforehand.
    const std::string command = std::string("cat rose.png | '") + QELV_CLI_PATH + "' - -o out.svg --output-dir od";
    // The shell returns the status of the last command in a pipeline, which is qelv and not cat,
    // so 0 here does speak for the conversion.
    const int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << command;
    // SVG suits this check because it holds no file name: out.svg and file.svg can be compared
    // without removing a title.
    EXPECT_EQ(readFile("od/out.svg"), readFile("file.svg"));
}

struct StreamFailureCase {
    const char* name;
    std::vector<std::string> args;
    // Ends at its first zero byte, since it is a plain C string, so contents with embedded zeros
    // cannot be given here. An empty string is different from nullptr: it makes an empty file,
    // while nullptr leaves the photo as the input.
    const char* stdinContent;  // written to a file that becomes standard input; nullptr: rose.png
    // The complete error line without its "qelv: " prefix and final newline, both of which the
    // test adds.
    const char* message;
};
void PrintTo(const StreamFailureCase& c, std::ostream* os) { *os << c.name; }

class CliStandardStreamFailure : public ::testing::TestWithParam<StreamFailureCase> {};

// A failing picture sends nothing to standard output, and no file of its other outputs.
TEST_P(CliStandardStreamFailure, FailsWithStatusOneAndNothingOnStandardOutput) {
    // Each case combines an input with one or more outputs that fail at different points: while
    // the picture is recognised, while regions are counted, or when an output file cannot be
    // placed. The outcome demanded is the same for them, status 1 and not a byte on standard
    // output.
    const StreamFailureCase& c = GetParam();
    localCopy(kRose, "rose.png");
    std::string input = "rose.png";
    // input.bin replaces the photo just for cases with their own content. The name has no picture
    // extension, and it does not reach the program anyway, which sees an open descriptor.
    if (c.stdinContent != nullptr) {
        input = "input.bin";
        writeFile(input, c.stdinContent);
    }
    const CliResult r = runQelv(c.args, input);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << describe(r);
    EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out.substr(0, 80);
    // Compared as a whole, so neither a summary nor a second message may accompany the reason.
    EXPECT_EQ(r.err, std::string("qelv: ") + c.message + "\n") << c.name;
    // Covers the file named beside standard output: in too_many_regions the file a.eps must be
    // absent as well.
    EXPECT_TRUE(vectorFiles().empty()) << c.name;
}

// The made-up GIF text is 21 characters long, which is the byte count in its message, so the two
// have to be changed together. In the last case the conversion itself is possible and just the
// folder "missing" is absent; the document on standard output is still held back, since a
// picture's outputs succeed or fail together.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliStandardStreamFailure,
    ::testing::Values(
        StreamFailureCase{"not_a_picture", {"-", "-o", "-", "--format", "svg"}, "GIF89a but not really",
                          "standard input: picture in memory (21 bytes): the GIF header cannot be read"},
        StreamFailureCase{"empty_input", {"-", "-o", "a.svg"}, "", "standard input is empty: no picture came"},
        StreamFailureCase{"too_many_regions", {"-", "-o", "-", "-o", "a.eps", "--format", "pdf", "--region-limit", "5"}, nullptr,
                          "standard input: too many regions (the limit is 5); try a higher --low-color-threshold (now 30) or --minimum-area (now 10)"},
        StreamFailureCase{"unwritable_file_beside_stdout", {"rose.png", "-o", "-", "-o", "missing/a.svg", "--format", "svg"}, nullptr,
                          "cannot write missing/a.svg: folder missing does not exist"}),
    [](const ::testing::TestParamInfo<StreamFailureCase>& info) { return std::string(info.param.name); });

// If the program did read from the terminal, nobody would type and the helper would wait on it
// without end. The refusal arrives in r.out, not r.err, because the pseudo-terminal carries both
// streams. The text is searched for without its newline, which a terminal delivers as carriage
// return and newline.
TEST(CliStandardInput, ATerminalIsRefusedRatherThanWaitedOn) {
    const CliResult r = qelv::test::runQelvOnTerminal({"-", "-o", "a.svg"});
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.out.find("qelv: standard input is a terminal: pipe or redirect a picture into it"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("a.svg"));
}

// A reader that goes away early is a write failure with a message, not a silent death.
TEST(CliStandardOutput, AClosedPipeIsReportedAsUnwritable) {
    // The second argument sets the picture's size for the helper. It returns the file's name, and
    // the assertion below treats an empty name as a failure to write it. The shell command further
    // down spells the name stripes.bmp out again, so the two have to agree.
    const std::string picture = writeLongPicture("stripes.bmp", 1000);
    ASSERT_FALSE(picture.empty());
    // Far more than the pipe and head's buffer hold, so the write meets the closed end.
    ASSERT_EQ(runQelv({picture, "-o", "stripes.svg", "-q"}).status, 0);
    // 256u << 10 is 262144 bytes, four times the pipe's 64 KiB. A smaller document could fit into
    // the pipe completely, the write would succeed, and the test would see status 0.
    ASSERT_GT(fs::file_size("stripes.svg"), 256u << 10);  // a pipe holds 64 KiB
    // The braces run qelv and echo as the left side of the pipe, so that $? is still the status of
    // qelv when it is saved in status.txt. The pipeline as a whole reports the status of head,
    // which would hide it. head leaves after one byte, which closes the reading end.
    const std::string command = std::string("{ '") + QELV_CLI_PATH +
                                "' stripes.bmp -o - --format svg 2>err.txt; echo $? >status.txt; } | head -c 1 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // A process killed by SIGPIPE would leave 141 here, 128 plus 13. The 1 shows that the program
    // survived the signal and saw the failed write.
    EXPECT_EQ(readFile("status.txt"), "1\n");
    EXPECT_EQ(readFile("err.txt"), "qelv: cannot write standard output (converting stripes.bmp)\n");
}

// Uses CliProcess instead of runQelv because the signal has to be sent while the child runs. The
// stage line is the sign that the picture was read and the conversion is going on; a signal sent
// at once could arrive before the program is ready for it.
TEST(CliStandardOutput, ACancelSendsNothing) {
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    CliProcess process({"-", "-o", "-", "--format", "svg", "--progress"}, picture);
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(process.readUntil([](const std::string& err) { return err.find("Stage ") != std::string::npos; }));
    process.signal(SIGTERM);
    const CliResult r = process.finish();
    ASSERT_TRUE(r.exited) << describe(r);
    // The status is 130 for SIGTERM too, not the 143 that a shell would report for a process
    // killed by it. r.exited holds, so the program ended by itself after the cancellation.
    EXPECT_EQ(r.status, 130) << describe(r);
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 80);
    EXPECT_NE(r.err.find("qelv: standard input: cancelled"), std::string::npos) << r.err;
}

// The picture lies in a subfolder on purpose. An output placed in the working directory instead of
// beside the input would show up as ./rose.svg and fail the comparison of the complete list.
TEST(CliConversion, WithoutOutputWritesTheInputNameWithSvgBesideIt) {
    localCopy(kRose, "pictures/rose.png");
    const CliResult r = runQelv({"pictures/rose.png"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_EQ(vectorFiles(), std::vector<std::string>{"./pictures/rose.svg"});
    EXPECT_EQ(readFile("pictures/rose.svg").rfind("<?xml", 0), 0u);
}

// The SVG of the shared run is compared with that of a run for it alone, so writing further
// formats must not alter the first. The EPS and PS files are recognised by their headers only, as
// their titles hold the file names and a byte comparison would need the same names.
TEST(CliConversion, SeveralOutputsComeFromOneConversion) {
    const CliResult both = runQelv({kRose, "-o", "all.svg", "-o", "all.eps", "--output", "all.ps"});
    ASSERT_TRUE(both.exited && both.status == 0) << describe(both);
    const CliResult alone = runQelv({kRose, "-o", "alone.svg"});
    ASSERT_TRUE(alone.exited && alone.status == 0) << describe(alone);
    EXPECT_EQ(readFile("all.svg"), readFile("alone.svg"));
    EXPECT_EQ(readFile("all.eps").rfind("%!PS-Adobe-3.0 EPSF-3.0", 0), 0u);
    EXPECT_EQ(readFile("all.ps").rfind("%!PS-Adobe-2.0 EPSF-2.0", 0), 0u);
    // The summary names the outputs in the order given on the command line, joined by a comma and
    // a blank.
    EXPECT_NE(both.out.find("all.svg, all.eps, all.ps"), std::string::npos) << both.out;
}


// The EPS and PostScript titles name the output as the library writes a name there
// (control characters as blanks), also in a folder whose name holds one.
TEST(CliConversion, PostScriptTitlesNameTheOutputAsTheLibraryWritesIt) {
    // Makes a folder with a tab in its name, so that the control character comes from the path and
    // not just from the file's own name. The third output has a newline in the file name itself.
    fs::create_directory("tab\there");
    for (const char* output : {"tab\there/rose.eps", "tab\there/rose.ps", "line\nend.eps"}) {
        const CliResult r = runQelv({kRose, "-q", "-o", output});
        ASSERT_TRUE(r.exited && r.status == 0) << output << "\n" << describe(r);
        // Builds the title expected: the output path as given, with tab and newline turned into
        // blanks, so "line\nend.eps" becomes "line end.eps". A raw newline would end the title
        // comment early and leave "end.eps" as a line of PostScript.
        std::string title = output;
        for (char& c : title)
            if (c == '\t' || c == '\n') c = ' ';
        // The newline before %%Title demands that the title starts a line, and the one after it
        // that nothing follows the name.
        EXPECT_NE(readFile(output).find("\n%%Title: " + title + "\n"), std::string::npos) << output;
    }
}
TEST(CliConversion, TuningValuesReachTheLibrary) {
    // A coarser segmentation gives fewer paths than the defaults on the same photo.
    ASSERT_EQ(runQelv({kRose, "-o", "default.svg"}).status, 0);
    // Both values push the same way: a higher threshold lets more different colours share a
    // region, and a larger minimum area removes more of the small ones. Exact counts are not
    // needed; it is enough that the result becomes coarser.
    const CliResult r = runQelv({kRose, "-o", "coarse.svg", "--low-color-threshold", "90", "--minimum-area", "200"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // Counts the occurrences of "<path", continuing one character after each match. The next
    // search can therefore not find the same one again, and the loop ends when find returns npos.
    auto paths = [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("<path"); at != std::string::npos; at = text.find("<path", at + 1)) ++count;
        return count;
    };
    EXPECT_LT(paths(readFile("coarse.svg")), paths(readFile("default.svg")));
    // A missing or empty coarse.svg would have 0 paths and pass the comparison above, so this line
    // is what demands a real result.
    EXPECT_GT(paths(readFile("coarse.svg")), 0u);
}

// Places the two bad pictures between two good ones. text.png comes after both failures, so its
// output shows that the run continued, while the status still becomes 1.
TEST(CliConversion, OneBadInputAmongSeveralFailsAfterConvertingTheOthers) {
    localCopy(kRose, "rose.png");
    localCopy(kText, "text.png");
    writeFile("broken.png", "this is not a picture");
    // -o text.eps belongs to text.png, the input just before it. rose.png has no -o of its own and
    // gets the default rose.svg.
    const CliResult r = runQelv({"rose.png", "missing.png", "broken.png", "text.png", "-o", "text.eps"});
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(readFile("rose.svg").rfind("<?xml", 0), 0u);
    EXPECT_EQ(readFile("text.eps").rfind("%!PS-Adobe-3.0", 0), 0u);
    EXPECT_FALSE(fs::exists("missing.svg"));
    EXPECT_FALSE(fs::exists("broken.svg"));
    const std::vector<std::string> err = lines(r.err);
    // One line for each failing picture, in input order and without a usage hint, since the
    // arguments themselves were in order.
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "qelv: missing.png: no such file");
    EXPECT_EQ(err[1], "qelv: broken.png: it is not a picture: it is text");
}

// --output-dir applies to the default name and to a relative -o name alike. The folder is created
// with its parent, as neither out nor out/vector exists before. The last check rules out a second
// copy beside the input.
TEST(CliConversion, OutputDirHoldsEveryOutputUnderTheInputsName) {
    localCopy(kRose, "in/rose.png");
    const CliResult r = runQelv({"--output-dir", "out/vector", "in/rose.png", kText, "-o", "text-copy.ps"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_TRUE(fs::is_regular_file("out/vector/rose.svg"));
    EXPECT_TRUE(fs::is_regular_file("out/vector/text-copy.ps"));
    EXPECT_FALSE(fs::exists("in/rose.svg"));
}

// Covers three placements at once. first.eps stands before the inputs and goes to the first of
// them; -orose.ps, with its value attached, follows rose.png and goes to it as well; -text.png has
// no output and gets its default. There is no rose.svg in the list, because naming an output
// replaces the default one.
TEST(CliConversion, OutputsBelongToTheInputBeforeThemOrElseToTheFirst) {
    localCopy(kRose, "rose.png");
    localCopy(kText, "-text.png");  // a name that only "--" keeps from reading as an option
    const CliResult r = runQelv({"-o", "first.eps", "rose.png", "-orose.ps", "--", "-text.png"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    std::vector<std::string> written = vectorFiles();
    // Directory order is not fixed, so the list is sorted before it is compared. The hyphen sorts
    // before the letters, which puts ./-text.svg first.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"./-text.svg", "./first.eps", "./rose.ps"}));
}

// Threshold 0 makes every pixel of the text picture a region: 171828 pixels, far above
// the classic limit.
struct LimitCase {
    const char* name;
    std::vector<std::string> options;
    // Held as text because it is pasted into the expected message, and it has to be written as the
    // program prints it, without separators.
    const char* limit;  // as the message names it
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class CliRegionLimit : public ::testing::TestWithParam<LimitCase> {};

// The message has to help the user on, so beyond the limit it must name the two options that
// reduce the number of regions, with the values in force: 0 as given here for the threshold and 10
// as the default for the area.
TEST_P(CliRegionLimit, TooManyRegionsNamesTheLimitAndTheOptionsToRaise) {
    const LimitCase& c = GetParam();
    // The case's options come after the common ones. None of them repeats the threshold, so the 0
    // given here stays in force and the text picture yields 171828 regions, more than either limit
    // tested.
    std::vector<std::string> args = {kText, "-o", "text.svg", "--low-color-threshold", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = runQelv(args);
    ASSERT_TRUE(r.exited) << c.name << "\n" << describe(r);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << describe(r);
    EXPECT_NE(r.err.find(std::string("text.png: too many regions (the limit is ") + c.limit + ")"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("--low-color-threshold (now 0)"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("--minimum-area (now 10)"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists("text.svg")) << c.name;
}

// 65500 appears twice for a reason: once as the fixed limit of --classic, and once as an ordinary
// limit given to the default engine. The message must be the same for both engines.
INSTANTIATE_TEST_SUITE_P(Limits, CliRegionLimit,
                         ::testing::Values(LimitCase{"classic", {"--classic"}, "65500"},
                                           LimitCase{"given", {"--region-limit", "1000"}, "1000"},
                                           LimitCase{"given_like_classic", {"--region-limit=65500"}, "65500"}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(CliConversion, ByDefaultThereIsNoRegionLimit) {
    const CliResult r = runQelv({kText, "-o", "text.svg", "--low-color-threshold", "0", "--json"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // at(0) throws when there is no output line, which fails the test with an exception instead of
    // reading beyond the vector.
    const JsonValue report = JsonReader::parse(lines(r.out).at(0));
    // Every pixel grows its own region; merging then joins most of them again.
    EXPECT_EQ(report.at("grown_regions").number, 516 * 333);
    // The number after merging is not pinned down, just that something is left. The exact count of
    // grown regions above is the proof that no limit cut in.
    EXPECT_GT(report.at("surfaces").number, 0);
    EXPECT_EQ(readFile("text.svg").rfind("<?xml", 0), 0u);
}

// ---------------------------------------------------------------------------------
// Inputs that give no picture: each refusal names the file and says why in plain words.

void writeLittleEndian(std::string& to, unsigned value, int bytes) {
    // Appends the lowest byte first. For 154 in four bytes, which is 0x9a, the result is 9a 00 00
    // 00. The shift is by 8 * i bits, so with a 32-bit unsigned the byte count must not exceed 4.
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// An uncompressed 24-bit BMP header announcing 2000 x 2000 pixels, followed by 100 bytes.
std::string truncatedBmp() {
    // The two letters are followed by 52 bytes of fields, which gives the 54 bytes of the 14-byte
    // file header and the 40-byte info header. The byte counts of the pairs have to add up to
    // this, otherwise the fields after a wrong one would shift.
    std::string bmp = "BM";
    for (const auto& [value, bytes] : std::vector<std::pair<unsigned, int>>{
             {54 + 100, 4}, {0, 4}, {54, 4}, {40, 4}, {2000, 4}, {2000, 4}, {1, 2}, {24, 2}, {0, 4}, {0, 4}, {2835, 4}, {2835, 4}, {0, 4}, {0, 4}})
        writeLittleEndian(bmp, value, bytes);
    // The file is 154 bytes long, as its size field says, so that field does not betray it. The
    // dimensions do: a row of 2000 pixels takes 6000 bytes, already a multiple of 4, and 2000 rows
    // plus the header make the 12000054 bytes that the error message names.
    return bmp + std::string(100, '\x40');
}

struct UnreadableCase {
    const char* name;
    const char* file;                             // the input, in the working directory
    // A plain function pointer, so the lambdas in the table cannot capture anything. They get the
    // file's name as their argument instead.
    void (*make)(const std::string& path);        // null: the file is not made
    std::vector<std::string> options;
    const char* reason;                           // the error line is "qelv: <file>: <reason>"
    // Set for the one case that depends on file permissions; the others leave it at false and run
    // as the test's own user.
    bool unreadableForTheUser = false;            // made without read permission
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class CliUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

// Makes the input, runs the command on it with an explicit output, and compares the complete error
// text. The comparison being exact, a second message or a hint would fail the case too.
TEST_P(CliUnreadable, FailsWithStatusOneAndTheReasonAndWritesNothing) {
    const UnreadableCase& c = GetParam();
    if (c.make != nullptr) c.make(c.file);
    std::optional<uid_t> user;
    if (c.unreadableForTheUser) {
        // Done after the file was made, as its content could not be written afterwards by an
        // ordinary user.
        chmod(c.file, 0);
        // Root reads every file: the command then runs as nobody, in a folder it may use.
        if (geteuid() == 0) {
            // The command is told to take this user and group before qelv starts, and it drops its
            // supplementary groups as well. With root's rights the file would be readable despite
            // its mode and the conversion would succeed.
            user = 65534;
            // The other user needs to enter the folder and create files in it. Otherwise the
            // command could fail over the output out.svg, and the test would see another reason
            // than the unreadable input.
            chmod(".", 0777);
        }
    }
    // The picture comes after the options and before -o, so out.svg belongs to it.
    std::vector<std::string> args = c.options;
    args.push_back(c.file);
    args.insert(args.end(), {"-o", "out.svg"});
    const CliResult r = runQelv(args, {}, user);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << describe(r);
    EXPECT_EQ(r.err, std::string("qelv: ") + c.file + ": " + c.reason + "\n") << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
    EXPECT_TRUE(vectorFiles().empty()) << c.name << ": an output was written";
}

// The numbers in the messages follow from the files. The photo has 70 x 46 = 3220 pixels, one more
// than the limit of 3219 given. 26000 x 26000 is 676000000, against the default of 268435456,
// shown as 268.4 million. The HEIF content is given with its length of 24, since it starts with
// zero bytes, and its literal is split after \x18 because the f of ftyp would otherwise be read as
// a further hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Files, CliUnreadable,
    ::testing::Values(
        UnreadableCase{"not_found", "missing.png", nullptr, {}, "no such file"},
        UnreadableCase{"permission_denied", "locked.png", [](const std::string& p) { localCopy(kRose, p); }, {},
                       "permission to read it is denied", true},
        UnreadableCase{"folder", "folder.png", [](const std::string& p) { fs::create_directory(p); }, {},
                       "it is a folder, not a picture file"},
        UnreadableCase{"empty", "empty.png", [](const std::string& p) { writeFile(p, ""); }, {}, "it is empty (0 bytes)"},
        UnreadableCase{"pdf_document", "report.png",
                       [](const std::string& p) { writeFile(p, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"); }, {},
                       "it is not a picture: it is a PDF document"},
        UnreadableCase{"text", "notes.jpg", [](const std::string& p) { writeFile(p, "shopping list:\n- bread\n- caf\xc3\xa9\n"); }, {},
                       "it is not a picture: it is text"},
        UnreadableCase{"recognised_format_not_read", "photo.heic",
                       [](const std::string& p) { writeFile(p, std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)); }, {},
                       "it is not a picture: it is a HEIF picture, a format that is not read"},
        UnreadableCase{"float_picture_not_read", "float.hdr",
                       [](const std::string& p) { localCopy(std::string(QELV_TEST_DATA_DIR) + "/pictures/float.hdr", p); }, {},
                       "it is an HDR picture of floating-point samples; only pictures of 8 or 16-bit samples are read"},
        UnreadableCase{"truncated", "short.bmp", [](const std::string& p) { writeFile(p, truncatedBmp()); }, {},
                       "it is truncated: 154 bytes, too few for the 2000 x 2000 pixels its BMP header announces (at least "
                       "12000054 bytes)"},
        UnreadableCase{"over_the_pixel_limit", "rose.png", [](const std::string& p) { localCopy(kRose, p); },
                       {"--pixel-limit", "3219"},
                       "it is too large: 70 x 46 pixels (3220 pixels), over the limit of 3219 pixels"},
        // 29 bytes that claim 676 million pixels: the default limit refuses them from the header.
        UnreadableCase{"bomb_over_the_default_limit", "bomb.gif",
                       [](const std::string& p) { localCopy(std::string(QELV_TEST_DATA_DIR) + "/hostile/gif-bomb-26000x26000.gif", p); },
                       {},
                       "it is too large: 26000 x 26000 pixels (676.0 million pixels), over the limit of 268.4 million pixels"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Pictures read as their content says and turned as their EXIF orientation says.

// The width and height attributes and the viewBox of an SVG's root element.
std::string svgSize(const std::string& svg) {
    // Cuts out the root element from "<svg" up to its first ">", so that width and height
    // attributes of shapes further down are not picked up. A text without a root gives an empty
    // element, and the three attributes then read "(none)".
    const auto root = svg.find("<svg");
    const std::string element = root == std::string::npos ? std::string() : svg.substr(root, svg.find('>', root) - root);
    // Looks for the name with a blank before it, so that "width" does not match inside a longer
    // name such as stroke-width.
    auto attribute = [&](const std::string& name) {
        const auto at = element.find(" " + name + "=\"");
        if (at == std::string::npos) return std::string("(none)");
        // Skips the blank, the name, the equals sign and the quote: three characters more than the
        // name. For " width=\"70\"" found at position at, the value starts at at + 8.
        const auto start = at + name.size() + 3;
        return element.substr(start, element.find('"', start) - start);
    };
    return attribute("width") + " x " + attribute("height") + ", viewBox " + attribute("viewBox");
}

struct ContentCase {
    const char* name;
    const char* fixture;  // in tests/data/pictures
    // The same picture is then given as "-" with the file redirected, which takes the file's name
    // away from the program and leaves the content alone to go by.
    bool fromStandardInput;
    std::vector<std::string> options;
    const char* size;       // svgSize of the output
    // Relative to the test data folder, not to its pictures subfolder as the fixture is. The
    // reference is converted with the same options.
    const char* sameAs;     // a picture whose conversion gives the same bytes; null: none
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class CliContent : public ::testing::TestWithParam<ContentCase> {};

// Checks the size of the drawing for every case and, where a reference is named, that the output
// is identical. For the turned photo the swapped size is the evidence, since no reference picture
// is given for it.
TEST_P(CliContent, ConvertsThePictureTheContentHolds) {
    const ContentCase& c = GetParam();
    const std::string picture = localCopy(std::string(QELV_TEST_DATA_DIR) + "/pictures/" + c.fixture, c.fixture);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {c.fromStandardInput ? "-" : picture, "-o", "out.svg"});
    // runQelv takes an empty path to mean that the child keeps the test's own standard input.
    const CliResult r = runQelv(args, c.fromStandardInput ? picture : std::string());
    ASSERT_TRUE(r.exited && r.status == 0) << c.name << "\n" << describe(r);
    const std::string svg = readFile("out.svg");
    EXPECT_EQ(svgSize(svg), c.size) << c.name;
    // The reference run repeats the options, so a difference can come from nothing but the way the
    // picture was recognised and read.
    if (c.sameAs != nullptr) {
        std::vector<std::string> reference = c.options;
        reference.insert(reference.end(), {std::string(QELV_TEST_DATA_DIR) + "/" + c.sameAs, "-o", "reference.svg"});
        const CliResult referenceRun = runQelv(reference);
        ASSERT_TRUE(referenceRun.exited && referenceRun.status == 0) << c.name << "\n" << describe(referenceRun);
        // The texts are compared inside EXPECT_TRUE so that a failure prints this short message
        // and not two complete SVG files.
        EXPECT_TRUE(svg == readFile("reference.svg")) << c.name << ": differs from the conversion of " << c.sameAs;
    }
}

// The renamed PNG files hold the photo's picture under a misleading name or none, and have to give
// the photo's exact output. A quarter turn exchanges the sides, so 70 x 46 becomes 46 x 70 in the
// attributes and the viewBox. With --classic the size stays 70 x 46, and "(none)" is what svgSize
// reports for the absent viewBox.
INSTANTIATE_TEST_SUITE_P(
    Pictures, CliContent,
    ::testing::Values(
        ContentCase{"png_named_jpg", "png-named.jpg", false, {}, "70 x 46, viewBox 0 0 70 46", "rose.png"},
        ContentCase{"png_without_extension", "png-without-extension", false, {}, "70 x 46, viewBox 0 0 70 46", "rose.png"},
        ContentCase{"png_named_jpg_fast_path", "png-named.jpg", false, {"--alpha", "ignore"}, "70 x 46, viewBox 0 0 70 46", "rose.png"},
        // Stored 70 x 46, to be viewed turned 90 degrees clockwise.
        ContentCase{"jpeg_exif_rotated", "orientation6.jpg", false, {}, "46 x 70, viewBox 0 0 46 70", nullptr},
        ContentCase{"jpeg_exif_rotated_from_standard_input", "orientation6.jpg", true, {}, "46 x 70, viewBox 0 0 46 70", nullptr},
        // The classic library keeps the stored rows (and writes no viewBox).
        ContentCase{"jpeg_exif_rotated_classic", "orientation6.jpg", false, {"--classic"}, "70 x 46, viewBox (none)", nullptr}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// The counterpart of png_named_jpg above: the same file that the default engine converts fails
// under --classic, with status 1 and no output. It pins the difference between the engines down as
// intended behaviour.
TEST(CliContent, TheClassicEngineStillGoesByTheName) {
    localCopy(std::string(QELV_TEST_DATA_DIR) + "/pictures/png-named.jpg", "png-named.jpg");
    const CliResult r = runQelv({"--classic", "png-named.jpg", "-o", "out.svg"});
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_FALSE(fs::exists("out.svg"));
}

// Tests run as root, for whom a chmod-ed folder stays writable: the folders here cannot
// be written for anyone (a path through a regular file, a directory in the output's place).
struct UnwritableCase {
    const char* name;
    // Just the output arguments: the test puts the photo in front of them, so that -o belongs to
    // it.
    std::vector<std::string> args;
    const char* message;
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class CliUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

// Sets up both obstacles for each case, a regular file where a folder is wanted and a folder where
// the output should go. The case's arguments decide which of them is met; a folder that does not
// exist needs no preparation.
TEST_P(CliUnwritable, FailsWithStatusOneAndNamesTheOutput) {
    const UnwritableCase& c = GetParam();
    writeFile("notes.txt", "a regular file");
    fs::create_directory("taken.svg");
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kRose);
    const CliResult r = runQelv(args);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // Checks that the folder in the output's place was neither removed nor replaced, which a
    // rename of a finished file over it might attempt.
    EXPECT_TRUE(fs::is_directory("taken.svg")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CliUnwritable,
    ::testing::Values(
        UnwritableCase{"folder_is_a_file", {"-o", "notes.txt/rose.svg"}, "qelv: cannot write notes.txt/rose.svg: notes.txt is not a folder"},
        UnwritableCase{"folder_missing", {"-o", "nowhere/rose.eps"}, "qelv: cannot write nowhere/rose.eps: folder nowhere does not exist"},
        UnwritableCase{"output_is_a_folder", {"-o", "taken.svg"}, "qelv: cannot write taken.svg: a folder is in its place"},
        UnwritableCase{"output_dir_under_a_file", {"--output-dir", "notes.txt/out"}, "qelv: cannot create the output folder notes.txt/out"}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

// A folder that takes no new file is found before the picture is converted, and the
// message carries the system's reason, the same text this test gets when it tries.
struct UncreatableCase {
    const char* name;
    const char* folder;  // made read-only by the test when it is a new folder
    // True when the test makes the folder and takes its write permission away. False for a folder
    // of the system, which is used as it is and must not have its permissions changed.
    bool readOnlyByMode;
};
void PrintTo(const UncreatableCase& c, std::ostream* os) { *os << c.name; }

class CliUncreatable : public ::testing::TestWithParam<UncreatableCase> {};

// The test first tries to create a file in the folder itself and keeps the system's error. The
// command must then give the same reason, so the expected text suits whatever the platform
// answers.
TEST_P(CliUncreatable, RefusedBeforeConvertingWithTheSystemsReason) {
    const UncreatableCase& c = GetParam();
    if (c.readOnlyByMode) {
        fs::create_directory(c.folder);
        // Reading and entering stay allowed, so the folder can be seen to exist and just the
        // creation of a file fails.
        fs::permissions(c.folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string probe = std::string(c.folder) + "/.qelv-test-probe";
    // O_EXCL makes the call create a new file or fail. Without it, a probe left over from an
    // earlier run could be opened and would prove nothing about creating files.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    // Kept at once, as later library calls may change errno before the message is compared.
    const int error = errno;
    // The folder does take files for this user, so there is no refusal to observe. The probe is
    // removed and the mode given back before the skip, which leaves the function at that point.
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        if (c.readOnlyByMode) fs::permissions(c.folder, fs::perms::owner_all);
        GTEST_SKIP() << c.folder << " takes new files for this user (root ignores the folder's mode)";
    }
    const std::string output = std::string(c.folder) + "/rose.svg";
    const CliResult r = runQelv({kRose, "-o", output, "--json"});
    // Restored before the assertions: a failing ASSERT returns from the test and would leave
    // behind a folder whose contents cannot be removed.
    if (c.readOnlyByMode) fs::permissions(c.folder, fs::perms::owner_all);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << describe(r);
    // strerror in this process and in the command has to give the same words for the same error,
    // so the two must run under the same language settings.
    EXPECT_EQ(r.err, "qelv: cannot write " + output + ": " + std::strerror(error) + "\n") << c.name;
    // Refused before the picture was read: no size in the report.
    EXPECT_NE(r.out.find("\"width\":null"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CliUncreatable,
    ::testing::Values(UncreatableCase{"read_only_folder", "locked", true},
                      UncreatableCase{"kernel_folder", "/sys", false}),
    [](const ::testing::TestParamInfo<UncreatableCase>& info) { return std::string(info.param.name); });

// A write that fails while the file is written (here: over the size limit of files,
// RLIMIT_FSIZE, which the command inherits) names the file and the system's reason.
TEST(CliConversion, AFailedWriteSaysWhyWithTheSystemsText) {
    // The old limits are kept because a limit belongs to the whole process. Left in place, it
    // would cut off files that later tests write.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Lowers the soft limit and leaves the hard one alone, so that an ordinary user may raise it
    // again afterwards.
    small.rlim_cur = 1000;  // the SVG of the rose is far larger
    // A write beyond the limit raises SIGXFSZ, which ends a process by default. An ignored signal
    // stays ignored across fork and exec, so in the command the write fails with EFBIG instead and
    // can be reported.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const CliResult r = runQelv({kRose, "-o", "rose.svg"});
    // Both settings are given back before the first assertion about the run, since a failing
    // ASSERT would skip whatever follows.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    // The message has three parts: the output, the system's reason and the picture being
    // converted. The last one matters in a batch, where the output's name need not show which
    // input it came from.
    EXPECT_NE(r.err.find("qelv: cannot write rose.svg: " + std::string(std::strerror(EFBIG)) + " (converting " + kRose + ")"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists("rose.svg"));
}

// A picture's outputs are put in place together or not at all: one that cannot be
// written leaves the others as they were, and the next picture is still converted.
TEST(CliConversion, AnUnwritableOutputLeavesEveryOutputOfItsPictureAsItWas) {
    // The folder blocks the first of the three outputs, while the two after it could be written.
    // That makes the test sensitive to outputs being put in place one by one.
    fs::create_directory("taken.svg");
    writeFile("rose.eps", "old\n");
    // The photo is given twice, and each -o belongs to the input before it: three outputs to the
    // first, next.svg to the second. The failure of the first must not reach the second.
    const CliResult r = runQelv({kRose, "-o", "taken.svg", "-o", "rose.eps", "-o", "new.ps", kRose, "-o", "next.svg"});
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    // The earlier content has to survive. Opening rose.eps for writing before the other outputs
    // are known to work would already have emptied it.
    EXPECT_EQ(readFile("rose.eps"), "old\n");
    EXPECT_FALSE(fs::exists("new.ps"));
    EXPECT_TRUE(fs::is_regular_file("next.svg"));
}

// The existence of the file is checked at the end, because silence alone could also come from a
// run that did nothing.
TEST(CliDisplay, QuietPrintsNothingOnSuccess) {
    const CliResult r = runQelv({kRose, "-o", "rose.svg", "--quiet"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(fs::is_regular_file("rose.svg"));
}

// ---------------------------------------------------------------------------------
// JSON report

JsonValue onlyJsonLine(const CliResult& r) {
    // Demands exactly one line, so a summary printed next to the report is noticed. The exception
    // carries the output received, and callers run this inside ASSERT_NO_THROW so that it becomes
    // an ordinary test failure.
    const std::vector<std::string> out = lines(r.out);
    if (out.size() != 1) throw std::runtime_error("expected one line on stdout, got:\n" + r.out);
    return JsonReader::parse(out[0]);
}

struct CountsCase {
    const char* name;
    std::vector<std::string> options;
    // The same values as in options, as numbers for the library's setters. With empty options they
    // have to repeat the command's defaults of 30, 150 and 10; otherwise the two conversions would
    // differ.
    short low, hi;
    int area;
};
void PrintTo(const CountsCase& c, std::ostream* os) { *os << c.name; }

class CliJson : public ::testing::TestWithParam<CountsCase> {};

// Repeats the command's conversion inside this process and compares the counts. No numbers of
// regions or surfaces are written down here, so a change in the algorithm does not disturb the
// test as long as program and library agree.
TEST_P(CliJson, ReportParsesAndItsCountsMatchTheLibrary) {
    const CountsCase& c = GetParam();
    std::vector<std::string> args = {kRose, "-o", "rose.svg", "-o", "rose.ps", "--json"};
    // Options may follow the outputs; -o is tied to the input before it and the tuning options are
    // not.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = runQelv(args);
    ASSERT_TRUE(r.exited && r.status == 0) << c.name << "\n" << describe(r);
    // Declared outside the macro, as a variable declared within ASSERT_NO_THROW would be gone
    // after its block.
    JsonValue report;
    ASSERT_NO_THROW(report = onlyJsonLine(r)) << c.name << ": " << r.out;

    // The same conversion in this process, through the same interface.
    QELV_SetLowColorThreshold(c.low);
    // These setters take no handle: the values are kept by the library for the calls that follow.
    // They have to come before the picture is opened and segmented here.
    QELV_SetHiColorThreshold(c.hi);
    QELV_SetMinimumArea(c.area);
    // The return value is the size of the pixel data, three bytes for each of the 70 x 46 pixels,
    // 9660 in all. It confirms that the right picture was loaded.
    ASSERT_EQ(QELV_Open(kRose.c_str()), 70 * 46 * 3);
    // Segmentation comes before vectorisation, and its return value is the count of regions after
    // merging, which the report calls "regions".
    const int regions = QELV_Segmentation();
    const int surfaces = QELV_Vectorize();
    // A count of 0 or 1 on both sides would agree without showing much, so the photo has to give
    // several regions and surfaces.
    ASSERT_GT(regions, 1) << c.name;
    ASSERT_GT(surfaces, 1) << c.name;

    EXPECT_EQ(report.at("input").text, kRose) << c.name;
    ASSERT_EQ(report.at("outputs").items.size(), 2u) << c.name;
    EXPECT_EQ(report.at("outputs").items[0].text, "rose.svg") << c.name;
    EXPECT_EQ(report.at("outputs").items[1].text, "rose.ps") << c.name;
    EXPECT_EQ(report.at("pixels").number, 70 * 46) << c.name;
    EXPECT_EQ(report.at("width").number, 70) << c.name;
    EXPECT_EQ(report.at("height").number, 46) << c.name;
    EXPECT_EQ(report.at("regions").number, regions) << c.name;
    EXPECT_EQ(report.at("surfaces").number, surfaces) << c.name;
    // The regions grown before merging, as the reentrant interface counts them.
    qelv_settings* settings = qelv_settings_new();
    // The same three values again, this time for a settings object. The classic setters above have
    // no part in this second conversion, which is needed because the count of grown regions is
    // read from a result object.
    ASSERT_EQ(qelv_settings_set_low_color_threshold(settings, c.low), QELV_OK);
    ASSERT_EQ(qelv_settings_set_hi_color_threshold(settings, c.hi), QELV_OK);
    ASSERT_EQ(qelv_settings_set_minimum_area(settings, c.area), QELV_OK);
    qelv_converter* converter = qelv_converter_new(settings);
    qelv_result* result = nullptr;
    // The converter keeps the text of its last failure, which is printed here to explain a status
    // other than QELV_OK.
    ASSERT_EQ(qelv_convert_file(converter, kRose.c_str(), &result), QELV_OK) << qelv_converter_message(converter);
    EXPECT_EQ(report.at("grown_regions").number, qelv_result_grown_regions(result)) << c.name;
    // Merging joins regions and does not split them, so the number grown at first cannot be
    // smaller than the number left.
    EXPECT_GE(qelv_result_grown_regions(result), regions) << c.name;
    // The three objects are owned by the test and each has its own release function. They go in
    // the reverse order of their creation.
    qelv_result_free(result);
    qelv_converter_free(converter);
    qelv_settings_free(settings);
    EXPECT_EQ(report.at("status").text, "ok") << c.name;
    EXPECT_TRUE(report.at("errors").items.empty()) << c.name;
    // The timings cannot be predicted, so it is checked that each step is there, is a number and
    // is not negative. A step that was left out as null would fail on the kind.
    for (const char* step : {"open", "segmentation", "vectorization", "export", "total"}) {
        const JsonValue& seconds = report.at("seconds").at(step);
        EXPECT_EQ(seconds.kind, JsonValue::Kind::Number) << c.name << " " << step;
        EXPECT_GE(seconds.number, 0.0) << c.name << " " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, CliJson,
                         ::testing::Values(CountsCase{"defaults", {}, 30, 150, 10},
                                           CountsCase{"tuned", {"--low-color-threshold", "45", "--hi-color-threshold", "100", "--minimum-area", "25"}, 45, 100, 25}),
                         [](const ::testing::TestParamInfo<CountsCase>& info) { return std::string(info.param.name); });

// The file's name contains quotation marks, which have to be escaped in the report. Parsing the
// line and getting the original name back shows that they were.
TEST(CliJsonReport, OneLinePerPictureWithTheFailureOfTheBadOne) {
    writeFile("broken \"quoted\".png", "not a picture");
    const CliResult r = runQelv({"--json", kRose, "-o", "rose.svg", "broken \"quoted\".png"});
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    const JsonValue good = JsonReader::parse(out[0]);
    const JsonValue bad = JsonReader::parse(out[1]);
    EXPECT_EQ(good.at("status").text, "ok");
    EXPECT_EQ(bad.at("input").text, "broken \"quoted\".png");
    EXPECT_EQ(bad.at("status").text, "failed");
    // No -o was given for this picture, yet its default output must not be listed either: the
    // report names files that were written, not those planned.
    EXPECT_TRUE(bad.at("outputs").items.empty());
    // Null stands for a value that was not determined. A 0 in its place could be taken for a
    // measured result.
    EXPECT_EQ(bad.at("pixels").kind, JsonValue::Kind::Null);
    EXPECT_EQ(bad.at("width").kind, JsonValue::Kind::Null);
    EXPECT_EQ(bad.at("regions").kind, JsonValue::Kind::Null);
    EXPECT_EQ(bad.at("grown_regions").kind, JsonValue::Kind::Null);
    EXPECT_EQ(bad.at("surfaces").kind, JsonValue::Kind::Null);
    ASSERT_EQ(bad.at("errors").items.size(), 1u);
    EXPECT_EQ(bad.at("errors").items[0].text, "broken \"quoted\".png: it is not a picture: it is text");
}

// ---------------------------------------------------------------------------------
// Progress and cancellation

TEST(CliDisplay, ForcedProgressOnAPipeWritesStageLines) {
    // The picture has to take long enough for the display's timer to fire several times; a small
    // one could be finished before a line is due.
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    const CliResult r = runQelv({picture, "-o", "long.svg", "--progress"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // Plain lines on a pipe: no cursor movement.
    EXPECT_EQ(r.err.find('\033'), std::string::npos);
    // --progress forces the display although standard error is a pipe. Each update is then a
    // complete line beginning with the picture's name, which is what allows the line-by-line check
    // below.
    const std::vector<std::string> err = lines(r.err);
    ASSERT_FALSE(err.empty());
    // The reading (when a tick saw it) comes before the stages.
    bool staged = false;
    // The flag staged turns true at the first line that is not about reading and stays so. A
    // reading line after that fails, while a run without reading lines passes, as a fast load may
    // fall between two ticks.
    for (const std::string& line : err) {
        const bool reading = line.rfind("long.bmp: Reading ", 0) == 0;
        EXPECT_TRUE(reading || line.rfind("long.bmp: Stage ", 0) == 0) << line;
        EXPECT_FALSE(reading && staged) << "reading after a stage: " << line;
        staged = staged || !reading;
    }
    // The fitting, the longest stage of this picture, is seen at work.
    EXPECT_NE(r.err.find("long.bmp: Stage 4/4 : Curve fitting "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(total "), std::string::npos) << r.err;
}

TEST(CliDisplay, TerminalShowsTheStageAndBothBarsAndErasesThem) {
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    // The helper gives the command a terminal of 100 columns for its three standard streams, so
    // the display comes on without --progress, and the result holds the escape sequences as they
    // were sent.
    const CliResult r = qelv::test::runQelvOnTerminal({picture, "-o", "long.svg"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // "[#" is a bar that has begun to fill and "#." the border between its filled and empty parts,
    // so together they show a bar part of the way. The sequence ending in 2A moves the cursor up
    // two lines, which is how the two-line display is redrawn in place.
    for (const char* part : {"Stage 4/4 : Curve fitting", "Total", "%  long.bmp", "[#", "#.", "\033[2A"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " not shown";
    // The display is erased (the line below, then both lines) before the summary.
    const auto summary = r.out.find("long.bmp: ");
    // Inside the display the name stands after a percent sign and without a colon, so the first
    // "long.bmp: " is the start of the summary.
    ASSERT_NE(summary, std::string::npos);
    // Read from left to right: back to column one and clear the line, then twice up one line and
    // clear it. That removes the line the cursor is on and the two bars above it.
    const std::string erase = "\r\033[K\033[1A\033[K\033[1A\033[K";
    // Searches backwards from the summary for the last erase, which has to end exactly where the
    // summary starts. Any text in between would move the position found and fail the comparison.
    EXPECT_EQ(r.out.rfind(erase, summary), summary - erase.size()) << r.out.substr(summary - 40);
    EXPECT_TRUE(fs::is_regular_file("long.svg"));
}

// A terminal would turn the display on by itself, so this shows that -q overrides it, and not just
// the summary.
TEST(CliDisplay, QuietShowsNothingOnATerminal) {
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    const CliResult r = qelv::test::runQelvOnTerminal({picture, "-o", "long.svg", "-q"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(fs::is_regular_file("long.svg"));
}

struct InterruptCase {
    const char* name;
    std::vector<int> signals;  // sent one after another once a stage is reported
    // Matched as a part of standard error, since the stage lines precede it.
    const char* message;
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class CliInterrupt : public ::testing::TestWithParam<InterruptCase> {};

// Names two outputs so that a file finished before the other would be noticed. The last check
// searches the folder tree for any further vector file left behind under another name.
TEST_P(CliInterrupt, CancelsTheConversionWritesNothingAndExits130) {
    const InterruptCase& c = GetParam();
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    CliProcess process({picture, "-o", "long.svg", "-o", "long.eps", "--progress"});
    ASSERT_TRUE(process.started());
    // The conversion is under way once a stage line arrives.
    ASSERT_TRUE(process.readUntil([](const std::string& err) { return err.find("Stage ") != std::string::npos; }))
        << c.name << ": no stage reported";
    // Sent without a pause between them, so with two signals the second can arrive while the first
    // is still being handled.
    for (const int number : c.signals) process.signal(number);
    const CliResult r = process.finish();
    ASSERT_TRUE(r.exited) << c.name << "\n" << describe(r);
    EXPECT_EQ(r.status, 130) << c.name << "\n" << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists("long.svg")) << c.name;
    EXPECT_FALSE(fs::exists("long.eps")) << c.name;
    EXPECT_TRUE(vectorFiles().empty()) << c.name;
}

// The third case expects just the prefix, because it is open whether the orderly cancellation
// finishes first or the second signal ends the program with a message of its own. The status is
// 130 either way and no output may exist.
INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt,
                         ::testing::Values(InterruptCase{"sigint", {SIGINT}, "qelv: long.bmp: cancelled\n"},
                                           InterruptCase{"sigterm", {SIGTERM}, "qelv: long.bmp: cancelled\n"},
                                           // The second one may come before the cancellation is done.
                                           InterruptCase{"two_sigints", {SIGINT, SIGINT}, "qelv: "}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

TEST(CliInterruptJson, CancelledPictureIsReportedAsCancelled) {
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    // One at a time, so that the picture after the cancelled one waits for it.
    CliProcess process({"--json", "--progress", "--jobs", "1", kRose, "-o", "rose.svg", picture, "-o", "long.svg", kRose, "-o", "after.svg"});
    ASSERT_TRUE(process.started());
    // Waits for a stage of this very picture. A bare "Stage " could come from the photo converted
    // before it, and the signal would then hit the wrong one.
    ASSERT_TRUE(process.readUntil([](const std::string& err) { return err.find("long.bmp: Stage ") != std::string::npos; }));
    process.signal(SIGINT);
    const CliResult r = process.finish();
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 130) << describe(r);
    const std::vector<std::string> out = lines(r.out);
    // Two lines for three pictures: the finished one and the cancelled one. The third was not
    // begun, so it has neither a line nor an output.
    ASSERT_EQ(out.size(), 2u) << r.out;  // the picture after the cancelled one is not started
    EXPECT_EQ(JsonReader::parse(out[0]).at("status").text, "ok");
    const JsonValue cancelled = JsonReader::parse(out[1]);
    EXPECT_EQ(cancelled.at("status").text, "cancelled");
    // The planned long.svg is not listed, in keeping with the report of a failed picture.
    EXPECT_TRUE(cancelled.at("outputs").items.empty());
    EXPECT_TRUE(fs::exists("rose.svg"));
    EXPECT_FALSE(fs::exists("long.svg"));
    EXPECT_FALSE(fs::exists("after.svg"));
}

// Ctrl-C while a picture loads: the decoder stops at its next read, and the picture is
// cancelled as in any other stage. The signal goes once the display shows the reading,
// which each picture here makes last seconds; no stage may have begun by then.
struct LoadingCase {
    const char* name;
    // Returns the name of the picture it made, and an empty name counts as a failure. A null
    // pointer selects the FIFO that the test sets up itself.
    std::string (*make)();  // the picture, in the working directory; null: standard input
    std::vector<std::string> options;
};
void PrintTo(const LoadingCase& c, std::ostream* os) { *os << c.name; }

class CliInterruptWhileLoading : public ::testing::TestWithParam<LoadingCase> {};

// Differs from CliInterrupt in the moment of the signal: it is sent at the first reading line,
// before a stage has begun. Whichever way the picture is loaded, the result must look like a
// cancellation in a later stage.
TEST_P(CliInterruptWhileLoading, CancelsTheLoadWritesNothingAndExits130) {
    const LoadingCase& c = GetParam();
    // Standard input: a FIFO held open here, with the picture's first bytes only, so
    // that the command waits for the rest.
    const bool standardInput = c.make == nullptr;
    // Stays -1 when no FIFO is used, which the close further down checks.
    int writer = -1;
    if (standardInput) {
        // Fails if the name already exists, for example from an earlier run in the same folder,
        // and then ends the test here.
        ASSERT_EQ(mkfifo("in.fifo", 0600), 0);
        writer = open("in.fifo", O_RDWR | O_CLOEXEC);  // opening the reader then does not block
        ASSERT_GE(writer, 0);
        // The first 100 bytes of the photo contain the start of a valid PNG, so the content gives
        // no ground for refusal yet. They fit into the FIFO's buffer, and the write returns
        // without a reader.
        const std::string start = readFile(kRose).substr(0, 100);
        ASSERT_EQ(write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    }
    const std::string picture = standardInput ? std::string("-") : c.make();
    ASSERT_FALSE(picture.empty()) << c.name;
    std::vector<std::string> args = c.options;
    // Two outputs as in CliInterrupt, and --progress, because standard error is a pipe and the
    // test depends on the reading line.
    args.insert(args.end(), {picture, "-o", "out.svg", "-o", "out.eps", "--progress"});
    CliProcess process(args, standardInput ? "in.fifo" : "");
    ASSERT_TRUE(process.started());
    // In progress lines the input goes by the name given on the command line, "-" for standard
    // input. The final message calls it "standard input", hence the separate name further down.
    const std::string reading = picture + ": Reading ";
    ASSERT_TRUE(process.readUntil([&](const std::string& err) { return err.find(reading) != std::string::npos; }))
        << c.name << ": no reading reported";
    process.signal(SIGINT);
    const CliResult r = process.finish();
    // Closed after the command has ended. This is the last writing end, and closing it earlier
    // would show the command an end of file: the load would end with a broken picture instead of a
    // cancellation.
    if (writer >= 0) close(writer);
    ASSERT_TRUE(r.exited) << c.name << "\n" << describe(r);
    EXPECT_EQ(r.status, 130) << c.name << "\n" << describe(r);
    const std::string named = standardInput ? "standard input" : picture;
    EXPECT_NE(r.err.find("qelv: " + named + ": cancelled\n"), std::string::npos) << c.name << ": " << r.err;
    // Guards the premise of the test. If the loading had been over before the signal took effect,
    // the run would have tested the cancellation of a stage instead.
    EXPECT_EQ(r.err.find("Stage "), std::string::npos) << c.name << ": the conversion went past the loading\n" << r.err;
    // The grace timer ends a program that does not react to the signal in time and says
    // "interrupted". Its absence shows that the loading itself stopped.
    EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << c.name << ": ended by the grace timer\n" << r.err;
    EXPECT_TRUE(vectorFiles().empty()) << c.name;
}

// The cases take different routes into the loader: the decoder, the fast path chosen with --alpha
// ignore, a child process, and a read that waits for input. A picture of 8000 x 8000 has 64000000
// pixels, below the default limit of 268435456, so it is loaded and not refused.
INSTANTIATE_TEST_SUITE_P(
    Decoders, CliInterruptWhileLoading,
    ::testing::Values(
        // 64 million pixels in under 1 MB: a second or two to load.
        // With an alpha channel (and alpha kept) the PNG goes through the picture decoder.
        LoadingCase{"png_through_the_decoder", [] { return qelv::test::writeSlowLoadingPng("slow.png", 8000, true); }, {}},
        LoadingCase{"png_through_the_fast_path", [] { return qelv::test::writeSlowLoadingPng("slow.png", 8000, false, true); },
                    {"--alpha", "ignore"}},
        // A file that hangs its (untrusted) decoder in the child process for 10 s.
        LoadingCase{"decoder_in_a_child_process",
                    [] { return localCopy(std::string(QELV_TEST_DATA_DIR) + "/hostile/xbm-hang-1.xbm", "hang.xbm"); },
                    {}},
        // A pipe whose writer has sent a hundred bytes and then waits.
        LoadingCase{"standard_input_still_coming", nullptr, {}}),
    [](const ::testing::TestParamInfo<LoadingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The two engines and the batch

// The first line where two texts differ, for a readable failure on large files.
std::string firstDifference(const std::string& a, const std::string& b) {
    // Equal texts give an empty result, which callers use as the sign of success. The check comes
    // first, so the splitting into lines is paid for only when there is a difference.
    if (a == b) return {};
    const std::vector<std::string> left = lines(a), right = lines(b);
    // Runs to the end of the longer text. Where the shorter one has run out, "(end)" stands in for
    // its line, so an output that was cut off is reported at the first line it lacks.
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string l = i < left.size() ? left[i] : "(end)";
        const std::string r = i < right.size() ? right[i] : "(end)";
        // Line numbers count from 1, and 200 characters of each line are shown, because a single
        // path in an SVG can be very long.
        if (l != r) return "line " + std::to_string(i + 1) + ":\n  " + l.substr(0, 200) + "\n  " + r.substr(0, 200);
    }
    // Reached when the lines agree but the texts do not, as with "a\n" and "a": the split drops
    // the final newline, and just the sizes, 2 and 1, tell them apart.
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

struct RealPicture {
    std::string name;
    std::string path;
};
void PrintTo(const RealPicture& p, std::ostream* os) { *os << p.name; }

// The bundled pictures and every picture of the shared collection that this machine has.
std::vector<RealPicture> realPictures() {
    // The three bundled pictures come first and are present on each machine, so the suite is not
    // empty when the shared collection is absent.
    std::vector<RealPicture> pictures = {{"rose", kRose}, {"text", kText}, {"logo", std::string(QELV_SOURCE_DIR) + "/examples/logo.png"}};
    std::vector<fs::path> shared;
    std::error_code error;
    // With an error code the constructor does not throw for a folder that does not exist. It gives
    // the end iterator, and the loop simply has nothing to do.
    for (const auto& entry : fs::directory_iterator(fs::path(QELV_SOURCE_DIR) / ".." / "shared" / "images", error))
        if (entry.path().extension() == ".png") shared.push_back(entry.path());
    // Directory order varies between machines; sorting gives the tests the same order wherever the
    // same pictures exist.
    std::sort(shared.begin(), shared.end());
    // The prefix keeps a shared rose.png from having the same test name as the bundled one. The
    // test of the job counts also selects pictures by these prefixed names.
    for (const fs::path& path : shared) pictures.push_back({"shared_" + path.stem().string(), path.string()});
    return pictures;
}

class CliEngines : public ::testing::TestWithParam<RealPicture> {};

// --classic writes what a classic client of QELV_Export* writes; the default engine
// writes what the reentrant library writes in the sealed output style (the default) or,
// with --seams exact, the exact one, PDF included, and converts the pictures beyond the
// classic region limit too.
TEST_P(CliEngines, ClassicWritesTheClassicLibrarysBytesAndTheDefaultEngineTheSealedFiles) {
    // Runs in two halves. The first makes the reference files with the libraries in this process;
    // the second has the command write the same names with each engine and compares. Every file is
    // read into memory and removed before the next writer uses its name.
    const RealPicture& picture = GetParam();
    // The EPS and PostScript writers name their file inside it: the reference goes to
    // the very names the command writes.
    const std::vector<std::string> outputs = {"picture.svg", "picture.eps", "picture.ps", "picture.pdf"};
    // Goes in step with outputs: the same index gives the name and the format of a file. PDF is
    // last, so that the first three entries are those the classic library can write.
    const int formats[] = {QELV_FORMAT_SVG, QELV_FORMAT_EPS, QELV_FORMAT_PS, QELV_FORMAT_PDF};
    ASSERT_GT(QELV_Open(picture.path.c_str()), 0) << picture.name;
    // A negative result means that the picture has too many regions for the classic library. That
    // is not a failure of the test: classicFiles then stays empty, and the command's refusal is
    // checked instead.
    const int surfaces = QELV_Vectorize();
    std::vector<std::string> classicFiles;
    if (surfaces >= 0) {
        ASSERT_EQ(QELV_ExportSVG(outputs[0].c_str()), 0);
        ASSERT_EQ(QELV_ExportEPS(outputs[1].c_str()), 0);
        ASSERT_EQ(QELV_ExportPS(outputs[2].c_str()), 0);
        // The file is removed once it has been read. Left there, it could be taken for the
        // command's output if the command wrote nothing.
        for (std::size_t i = 0; i < 3; ++i) {
            classicFiles.push_back(readFile(outputs[i]));
            fs::remove(outputs[i]);
        }
    } else {
        ASSERT_EQ(surfaces, QELV_ERROR_FAILED) << picture.name;  // only the region limit refuses a readable picture
    }
    // Releases the classic library's picture before the converters below load it again, as those
    // keep their own data.
    QELV_Free();

    // The reentrant library's files in one output style, written under the same names.
    const auto libraryFiles = [&](int output) {
        // The checks in this lambda are EXPECT and not ASSERT, because ASSERT returns without a
        // value and the lambda returns the files.
        std::vector<std::string> files;
        qelv_settings* settings = qelv_settings_new();
        EXPECT_EQ(qelv_settings_set_output(settings, output), QELV_OK);
        qelv_converter* converter = qelv_converter_new(settings);
        // The settings are freed as soon as the converter exists and the converter is still used
        // below, so a converter does not need them to live on.
        qelv_settings_free(settings);
        qelv_result* result = nullptr;
        EXPECT_EQ(qelv_convert_file(converter, picture.path.c_str(), &result), QELV_OK) << picture.name;
        // After a failed conversion result is null and no file is collected. The list is then
        // shorter than outputCount, which the comparison further down notices before it uses an
        // index.
        for (std::size_t i = 0; i < outputs.size() && result != nullptr; ++i) {
            EXPECT_EQ(qelv_result_write_file(result, formats[i], outputs[i].c_str()), QELV_OK);
            files.push_back(readFile(outputs[i]));
            fs::remove(outputs[i]);
        }
        qelv_result_free(result);
        qelv_converter_free(converter);
        return files;
    };

    struct Engine {
        const char* name;
        std::vector<std::string> args;
        std::size_t outputCount;
        std::vector<std::string> expected;
    };
    // The classic engine gets three outputs, as it writes no PDF, and the others four. Both
    // library runs take place while this table is built, so their files are gone again before the
    // command starts.
    const Engine engines[] = {
        {"--classic", {"--classic"}, 3, classicFiles},
        {"default engine", {}, 4, libraryFiles(QELV_OUTPUT_SEALED)},
        {"--seams exact", {"--seams", "exact"}, 4, libraryFiles(QELV_OUTPUT_EXACT)},
    };
    for (const Engine& engine : engines) {
        // No tuning options are passed, so the comparison is one of defaults: the command's
        // against the library's.
        std::vector<std::string> args = {picture.path, "-q"};
        for (std::size_t i = 0; i < engine.outputCount; ++i) {
            args.push_back("-o");
            args.push_back(outputs[i]);
        }
        args.insert(args.end(), engine.args.begin(), engine.args.end());
        const CliResult r = runQelv(args);
        ASSERT_TRUE(r.exited) << picture.name << " " << engine.name << "\n" << describe(r);
        // The picture that the library refused has to be refused by the command too, with its
        // message and without a file. The continue skips the comparison below, for which there are
        // no classic files.
        if (surfaces < 0 && std::string(engine.name) == "--classic") {
            EXPECT_EQ(r.status, 1) << picture.name << "\n" << describe(r);
            EXPECT_NE(r.err.find("too many regions (the limit is 65500)"), std::string::npos) << picture.name << ": " << r.err;
            EXPECT_TRUE(vectorFiles().empty()) << picture.name;
            continue;
        }
        ASSERT_EQ(r.status, 0) << picture.name << " " << engine.name << "\n" << describe(r);
        // Has to stop the test when a reference is missing, because the loop below indexes the
        // expected files up to outputCount.
        ASSERT_EQ(engine.expected.size(), engine.outputCount) << picture.name << " " << engine.name;
        for (std::size_t i = 0; i < engine.outputCount; ++i) {
            const std::string difference = firstDifference(readFile(outputs[i]), engine.expected[i]);
            EXPECT_TRUE(difference.empty()) << picture.name << " " << engine.name << " " << outputs[i] << " differs at "
                                            << difference;
            // Clears the way for the next engine, which writes to the same names, and for the
            // check above that a refused picture leaves no vector file.
            fs::remove(outputs[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealPictures, CliEngines, ::testing::ValuesIn(realPictures()),
                         [](const ::testing::TestParamInfo<RealPicture>& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // while file names may hold hyphens, dots or blanks. A picture called
                             // "shared_a-b" becomes "shared_a_b".
                             std::string name = info.param.name;
                             // The cast to unsigned char below is needed because isalnum is
                             // undefined for negative values, which a plain char can have for
                             // bytes above 127.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(CliEngines, NeitherEngineWritesATraceLogUnlessAsked) {
    // This test program links the classic library, which opened its own log here at load.
    fs::remove("qelvlogs.txt");
    // "--jobs=2" stands for the default engine here and has its two pictures converted by two
    // threads. Both engines run on the same pair, and the log must be absent after each.
    for (const char* engine : {"--classic", "--jobs=2"}) {
        const CliResult r = runQelv({engine, kRose, "-o", "rose.svg", kText, "-o", "text.svg"});
        ASSERT_TRUE(r.exited && r.status == 0) << engine << "\n" << describe(r);
        EXPECT_FALSE(fs::exists("qelvlogs.txt")) << engine;
    }
}

// A JSON line without its timings, which differ from run to run.
std::string withoutSeconds(std::string line) {
    // Removes the member and the one character after its closing brace, a comma when another
    // member follows. From {"a":1,"seconds":{"open":0.1},"b":2} remains {"a":1,"b":2}. The search
    // stops at the first closing brace, so the object must not contain another one. A line without
    // the member is returned unchanged.
    const auto start = line.find("\"seconds\":{");
    if (start != std::string::npos) line.erase(start, line.find('}', start) + 2 - start);
    return line;
}

TEST(CliJobs, OutputsReportsAndErrorsAreTheSameWhateverTheNumberOfJobs) {
    writeFile("broken.png", "not a picture");
    // Mixes pictures of different sizes with two that fail, so that threads finish out of order
    // and errors have to be put back into input order.
    std::vector<std::string> inputs = {kRose, kText, std::string(QELV_SOURCE_DIR) + "/examples/logo.png", "missing.png", "broken.png"};
    for (const RealPicture& picture : realPictures())
        if (picture.name == "shared_photo_astronaut" || picture.name == "shared_ui_shell_appts") inputs.push_back(picture.path);
    // The arguments common to the runs; just the job option is added later. Two explicit outputs
    // for each input, named by its index, rule out clashes and put the files in the working
    // directory.
    std::vector<std::string> base = {"--json"};
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = "p" + std::to_string(i);
        base.insert(base.end(), {inputs[i], "-o", name + ".svg", "-o", name + ".eps"});
        outputs.insert(outputs.end(), {name + ".svg", name + ".eps"});
    }
    // What a run leaves for comparison: its status, its report lines without timings, its errors
    // and the content of each output. A field added here needs a comparison of its own below.
    struct Run {
        int status = -1;
        std::vector<std::string> json;
        std::string err;
        std::vector<std::string> files;
    };
    auto run = [&](const std::vector<std::string>& jobs) {
        std::vector<std::string> args = base;
        args.insert(args.end(), jobs.begin(), jobs.end());
        const CliResult r = runQelv(args);
        Run result;
        // A run ended by a signal counts as -1 whatever its status field says, so it cannot equal
        // an ordinary exit.
        result.status = r.exited ? r.status : -1;
        for (const std::string& line : lines(r.out)) result.json.push_back(withoutSeconds(line));
        result.err = r.err;
        for (const std::string& output : outputs) {
            // An output that was not written is recorded as "(none)" and thus takes part in the
            // comparison: a failing picture must have no file in any of the runs.
            result.files.push_back(fs::exists(output) ? readFile(output) : "(none)");
            // Without this, a file from the run before could be read again and would hide that the
            // present run did not write it.
            fs::remove(output);
        }
        return result;
    };
    const Run one = run({"--jobs", "1"});
    EXPECT_EQ(one.status, 1);  // the missing and the broken picture
    ASSERT_EQ(one.json.size(), inputs.size());
    // The comparisons below just demand equality with this run, so its own order has to be
    // established here: one line for each input, in the order given.
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(JsonReader::parse(one.json[i]).at("input").text, inputs[i]);
    // The last entry is empty and leaves the number of jobs to the program, so the default is held
    // to the same result on any machine.
    for (const std::vector<std::string>& jobs : {std::vector<std::string>{"--jobs", "3"}, std::vector<std::string>{"-j8"}, std::vector<std::string>{}}) {
        const std::string label = jobs.empty() ? "default jobs" : jobs.back();
        const Run other = run(jobs);
        EXPECT_EQ(other.status, one.status) << label;
        EXPECT_EQ(other.json, one.json) << label;
        // Error lines are compared as one text, so their order counts too. It has to be the input
        // order, whichever thread failed first.
        EXPECT_EQ(other.err, one.err) << label;
        for (std::size_t i = 0; i < outputs.size(); ++i)
            EXPECT_TRUE(other.files[i] == one.files[i]) << label << ": " << outputs[i] << " differs at " << firstDifference(other.files[i], one.files[i]);
    }
}

// The slow picture is given first and three quick ones after it. With four jobs they are done long
// before it, yet their reports and errors must wait for their turn behind its own.
TEST(CliJobs, ReportsAndErrorsComeInInputOrderWhileAnEarlierPictureStillRuns) {
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    writeFile("broken.png", "not a picture");
    const CliResult r = runQelv({"--json", "--progress", "--jobs", "4", picture, "-o", "long.svg", "missing.png", kRose, "-o", "rose.svg", "broken.png"});
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    // The photo is given by its full path while the others lie in the working directory, so just
    // the last component of each input is compared.
    const char* inputs[] = {"long.bmp", "missing.png", "rose.png", "broken.png"};
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(fs::path(JsonReader::parse(out[i]).at("input").text).filename(), inputs[i]) << out[i];
    std::vector<std::string> errors;
    // Standard error mixes messages with progress. Lines with the "qelv: " prefix are collected in
    // order, and the others have to be progress of the long picture or the state of the batch;
    // something unknown fails the test.
    for (const std::string& line : lines(r.err)) {
        if (line.rfind("qelv: ", 0) == 0)
            errors.push_back(line);
        else
            EXPECT_TRUE(line.rfind("long.bmp: Stage ", 0) == 0 || line.rfind("long.bmp: Reading ", 0) == 0 ||
                        line.rfind("batch: ", 0) == 0)
                << line;
    }
    // Two entries are needed before they are indexed, the missing picture's and the broken one's.
    ASSERT_EQ(errors.size(), 2u) << r.err;
    EXPECT_EQ(errors[0], "qelv: missing.png: no such file");
    EXPECT_EQ(errors[1], "qelv: broken.png: it is not a picture: it is text");
    // The three short ones ended while the long one ran: they did not wait for it.
    EXPECT_NE(r.err.find("batch: 1 done, 1 running, 2 failed, 0 waiting\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file("long.svg"));
    EXPECT_TRUE(fs::is_regular_file("rose.svg"));
}

TEST(CliJobs, TerminalShowsEveryRunningPictureAndTheBatchsState) {
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    // A copy under a second name gives two pictures of equal cost, so both are at work for about
    // the same time and are seen together in the display.
    fs::copy_file(picture, "long2.bmp");
    const CliResult r = qelv::test::runQelvOnTerminal({"--jobs", "2", picture, "-o", "long.svg", "long2.bmp", "-o", "long2.svg"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // The counts, two picture lines and the total line, redrawn in place.
    for (const char* part : {"Batch of 2: 0 done, 2 running, 0 failed, 0 waiting", "Stage 4/4 : Curve fitting", "%  long.bmp", "%  long2.bmp",
                             "Total", "\033[4A"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " not shown";
    EXPECT_TRUE(fs::is_regular_file("long.svg"));
    EXPECT_TRUE(fs::is_regular_file("long2.svg"));
}

TEST(CliJobs, TheLargestPicturesStartFirst) {
    // Given first, the smallest picture waits for a free thread: two jobs take the two
    // large ones, so that neither starts last and runs alone at the end.
    ASSERT_FALSE(writeLongPicture("small.bmp", 1500).empty());
    // The second argument is the size given to the helper, 3000 against 1500 for the small
    // picture. The copy made next has the same size, so the two large ones tie and both come
    // before the small one.
    ASSERT_FALSE(writeLongPicture("large.bmp", 3000).empty());
    fs::copy_file("large.bmp", "large2.bmp");
    // No outputs are named, so the files are small.svg, large.svg and large2.svg beside their
    // inputs. The terminal is needed for the batch display, which shows how many pictures run and
    // wait.
    const CliResult r = qelv::test::runQelvOnTerminal({"--jobs", "2", "small.bmp", "large.bmp", "large2.bmp"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // Each redraw opens with the batch's counts; those drawn before the first picture
    // ended show the two large ones running and the small one waiting.
    int beforeFirstEnd = 0;
    // Goes through the redraws one by one. "0 done" restricts them to the time before the first
    // picture ended; later ones may rightly show the small picture running.
    for (std::size_t at = r.out.find("Batch of 3: 0 done"); at != std::string::npos; at = r.out.find("Batch of 3: 0 done", at + 1)) {
        // A redraw ends with the erase of what is below it; after the last one come
        // the pictures' result lines.
        const std::string frame = r.out.substr(at, r.out.find("\033[J", at) - at);
        // The counts must read two running and one waiting, and the lines after them say which:
        // the large ones are shown and small.bmp is not. Had the input order been kept, small.bmp
        // would be among those running.
        EXPECT_NE(frame.find("2 running, 0 failed, 1 waiting"), std::string::npos) << frame;
        EXPECT_NE(frame.find("%  large.bmp"), std::string::npos) << frame;
        EXPECT_NE(frame.find("%  large2.bmp"), std::string::npos) << frame;
        EXPECT_EQ(frame.find("small.bmp"), std::string::npos) << frame;
        ++beforeFirstEnd;
    }
    // Without a single redraw in that period the loop would have checked nothing, so at least one
    // is demanded.
    EXPECT_GT(beforeFirstEnd, 0) << r.out;
    for (const char* output : {"small.svg", "large.svg", "large2.svg"}) EXPECT_TRUE(fs::is_regular_file(output)) << output;
}

// Three jobs for three pictures, so none has to wait. The short one is done by the time the signal
// is sent, and the two long ones are caught at work.
TEST(CliJobsInterrupt, CtrlCCancelsEveryRunningConversionAndKeepsTheFinishedOnes) {
    const std::string picture = writeLongPicture("long.bmp");
    ASSERT_FALSE(picture.empty());
    fs::copy_file(picture, "long2.bmp");
    CliProcess process({"--json", "--progress", "--jobs", "3", kRose, "-o", "rose.svg", picture, "-o", "long.svg", "long2.bmp", "-o",
                        "long2.svg", "-o", "long2.eps"});
    ASSERT_TRUE(process.started());
    // Both names have to appear with a stage. After the first alone, the second might still be
    // loading, and the test would not show two conversions being cancelled together.
    ASSERT_TRUE(process.readUntil([](const std::string& err) {
        return err.find("long.bmp: Stage ") != std::string::npos && err.find("long2.bmp: Stage ") != std::string::npos;
    })) << "the two long conversions were not seen running together";
    process.signal(SIGINT);
    const CliResult r = process.finish();
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 130) << describe(r);
    const std::vector<std::string> out = lines(r.out);
    // Each picture was started, so there is a line for each one, unlike in the run with one job,
    // where the picture behind the cancelled one had none.
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_EQ(JsonReader::parse(out[0]).at("status").text, "ok");
    EXPECT_EQ(JsonReader::parse(out[1]).at("status").text, "cancelled");
    EXPECT_EQ(JsonReader::parse(out[2]).at("status").text, "cancelled");
    const auto first = r.err.find("qelv: long.bmp: cancelled\n");
    const auto second = r.err.find("qelv: long2.bmp: cancelled\n");
    ASSERT_NE(first, std::string::npos) << r.err;
    ASSERT_NE(second, std::string::npos) << r.err;
    // Both conversions are cancelled at nearly the same time and may end in either order. The
    // messages must still follow the input order, so their positions are compared.
    EXPECT_LT(first, second);
    // A result finished before the signal is kept. Just the pictures that were still running lose
    // their outputs.
    EXPECT_TRUE(fs::is_regular_file("rose.svg"));
    EXPECT_FALSE(fs::exists("long.svg"));
    EXPECT_FALSE(fs::exists("long2.svg"));
    EXPECT_FALSE(fs::exists("long2.eps"));
}

}  // namespace
