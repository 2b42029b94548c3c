// The tuning page's request handling: who may ask, what is refused and how, that the
// page's "copy command" gives the very file the page offers, cancelling, and a bounded
// randomized run of hostile uploads and queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "PictureSize.h"
#include "ServeApp.h"
#include "qelv/converter.h"

namespace qelv::test {
namespace {

using cli::HttpReply;
using cli::HttpRequest;
using cli::ServeApp;
using cli::ServeLimits;

// The port each ServeApp here is built with. request() puts it in the Host header, and the literal
// 8123 in the origin cases has to match it.
constexpr int kPort = 8123;
// QELV_SOURCE_DIR has to be an absolute path: the copied commands run after a cd into a temporary
// folder, where a relative picture path would no longer resolve.
const std::string kLogo = std::string(QELV_SOURCE_DIR) + "/examples/logo.png";

// Binary mode keeps the bytes exact for comparison with reply bodies. A file that can't be opened
// gives an empty string, not an error, so a wrong path shows up only in a later expectation.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Builds a request that passes the origin check by itself, because its Host is the loopback
// address with the app's port. Tests of the check replace the headers afterwards. The params are a
// multimap, so a key may occur twice and the order in which a test lists them is lost.
HttpRequest request(std::string method, std::string path, std::multimap<std::string, std::string> params = {},
                    std::string body = {}) {
    HttpRequest r{std::move(method), std::move(path), {{"host", "127.0.0.1:" + std::to_string(kPort)}},
                  std::move(params), std::move(body)};
    return r;
}

// The value of a top-level JSON member of a reply, as text ("" when missing).
std::string member(const std::string& json, const std::string& name) {
    // Takes the first occurrence of the quoted name followed directly by a colon, so the JSON must
    // have no space between them.
    const auto at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return "";
    // The 3 covers two quotes and the colon. In {"status":"ok"} the name is found at 1, so from is
    // 1 + 6 + 3 = 10, the opening quote of the value; the text then runs from 11 up to the quote
    // at 13. A quoted value ends at the next quote, so this suits values without escaped quotes.
    // Numbers and other bare values end at a comma or closing brace.
    std::size_t from = at + name.size() + 3, to = from;
    if (json[from] == '"') {
        to = json.find('"', ++from);
    } else {
        while (to < json.size() && json[to] != ',' && json[to] != '}') ++to;
    }
    return json.substr(from, to - from);
}

// A PNG file's first 24 bytes: signature and an IHDR announcing width x height.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    // The length 16 is needed because the literal contains zero bytes; without it the string would
    // end after the 8 signature bytes.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores both sizes with the high byte first: 5000 is 0x1388 and becomes 00 00 13 88.
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift & 0xFF);
    return bytes + std::string(13, '\0');
}

// Limits low enough to be exceeded with small test data: 2 << 20 bytes is twice the byte limit,
// and 5000 x 5000 is 25 million pixels against one million. The 640 x 480 logo, with 307200
// pixels, stays below the pixel limit.
ServeLimits smallLimits() {
    ServeLimits limits;
    limits.maxUploadBytes = 1 << 20;
    limits.maxPixels = 1'000'000;
    return limits;
}

// One combination of request headers and the status it must get. A null pointer leaves the header
// out altogether, which is a different case from sending the text "null" or "none".
struct OriginCase {
    const char* name;
    const char* host;
    const char* origin;  // nullptr: none sent
    const char* site;    // Sec-Fetch-Site; nullptr: none sent
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OriginCase. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, OnlyThisPageIsAnswered) {
    const OriginCase& c = GetParam();
    ServeApp app({kLogo}, kPort);
    HttpRequest r = request("GET", "/api/info");
    // Replaces the Host set by request(), so that the case alone decides which headers are sent.
    r.headers = {{"host", c.host}};
    if (c.origin) r.headers.emplace("origin", c.origin);
    if (c.site) r.headers.emplace("sec-fetch-site", c.site);
    EXPECT_EQ(app.handle(r).status, c.status);
}

// The refused cases mostly differ from an accepted one in a single header: rebound_name is script
// with another Host, cross_site_no_origin is script with Sec-Fetch-Site added, and other_port has
// an Origin on the same address but another port. The names become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, OriginTest,
                         ::testing::Values(OriginCase{"page", "127.0.0.1:8123", "http://127.0.0.1:8123", "same-origin", 200},
                                           OriginCase{"localhost", "localhost:8123", "http://localhost:8123", nullptr, 200},
                                           OriginCase{"script", "127.0.0.1:8123", nullptr, nullptr, 200},
                                           OriginCase{"typed", "127.0.0.1:8123", nullptr, "none", 200},
                                           OriginCase{"other_site", "127.0.0.1:8123", "http://example.org", "cross-site", 403},
                                           OriginCase{"other_port", "127.0.0.1:8123", "http://127.0.0.1:9999", nullptr, 403},
                                           OriginCase{"cross_site_no_origin", "127.0.0.1:8123", nullptr, "cross-site", 403},
                                           OriginCase{"rebound_name", "evil.example:8123", nullptr, nullptr, 403},
                                           OriginCase{"null_origin", "127.0.0.1:8123", "null", nullptr, 403}),
                         [](const auto& info) { return std::string(info.param.name); });

// One upload, optionally followed by a conversion of it, with the status expected at each step.
// The words are looked for in the last reply received, which in the "converts" case is a success.
struct RefusalCase {
    const char* name;
    std::string body;                                  // uploaded first when not empty
    std::multimap<std::string, std::string> settings;  // for the conversion of the upload
    int uploadStatus;
    int convertStatus;   // 0: no conversion (the upload is refused)
    const char* words;   // in the message of the refusal
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The body is posted in each case, even when empty, which is how empty_file gets its 400. A
// convertStatus of 0 stops after the upload, and its reply is then the one searched for the words.
TEST_P(RefusalTest, ClearStatusAndMessage) {
    const RefusalCase& c = GetParam();
    ServeApp app({kLogo}, kPort, smallLimits());
    const HttpReply uploaded = app.handle(request("POST", "/api/pictures", {{"name", "p.png"}}, c.body));
    EXPECT_EQ(uploaded.status, c.uploadStatus) << uploaded.body;
    HttpReply last = uploaded;
    if (c.convertStatus != 0) {
        // A copy, since the case is const and the picture's id is known only after the upload.
        auto params = c.settings;
        // The fallback n1 is the logo given to the constructor. It keeps the request well formed
        // if an upload that should have succeeded was refused; the status expectation above has
        // then already failed.
        params.emplace("picture", uploaded.status == 200 ? member(uploaded.body, "id") : "n1");
        last = app.handle(request("POST", "/api/convert", params));
        EXPECT_EQ(last.status, c.convertStatus) << last.body;
    }
    EXPECT_NE(last.body.find(c.words), std::string::npos) << last.body;
}

// Must stay below kLogo: variables of one source file are initialized in order of definition, and
// this one reads the file that kLogo names.
const std::string kLogoBytes = readFile(kLogo);

// Size limits are enforced at upload, from the byte count or the size announced in the header.
// Bytes that announce no size, or a cut picture, are accepted there and fail with 422 at
// conversion, with the upload's name p.png in the message. Bad settings also surface at
// conversion; messages about values name the command-line option, so minimum_area is reported as
// --minimum-area.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalTest,
    ::testing::Values(
        RefusalCase{"empty_file", "", {}, 400, 0, "empty"},
        RefusalCase{"too_many_bytes", std::string(2 << 20, 'x'), {}, 413, 0, "MB is more than this page takes"},
        RefusalCase{"too_many_pixels", pngHeader(5000, 5000), {}, 413, 0, "5000 x 5000 pixels is more than"},
        RefusalCase{"no_pixels", pngHeader(0, 10), {}, 415, 0, "announces no pixels"},
        RefusalCase{"not_a_picture", "plain text, no picture", {}, 200, 422, "p.png: "},
        RefusalCase{"cut_picture", kLogoBytes.substr(0, 4000), {}, 200, 422, "p.png: "},
        RefusalCase{"unknown_setting", kLogoBytes, {{"colour", "3"}}, 200, 400, "unknown setting 'colour'"},
        RefusalCase{"not_a_number", kLogoBytes, {{"minimum_area", "ten"}}, 200, 400, "--minimum-area: 'ten'"},
        RefusalCase{"out_of_range", kLogoBytes, {{"low_color_threshold", "40000"}}, 200, 400, "--low-color-threshold"},
        RefusalCase{"not_finite", kLogoBytes, {{"rel_curve_fit", "inf"}}, 200, 400, "--rel-curve-fit"},
        RefusalCase{"unknown_preset", kLogoBytes, {{"preset", "poster"}}, 200, 400, "unknown preset 'poster'"},
        RefusalCase{"unknown_seams", kLogoBytes, {{"seams", "classic"}}, 200, 400, "--seams: 'classic'"},
        RefusalCase{"unknown_alpha", kLogoBytes, {{"alpha", "opaque"}}, 200, 400, "--alpha: 'opaque'"},
        RefusalCase{"region_limit", kLogoBytes, {{"region_limit", "100"}}, 200, 413, "too many regions"},
        RefusalCase{"converts", kLogoBytes, {{"preset", "photo"}}, 200, 200, "\"status\":\"ok\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The app knows one picture, n1, and has converted nothing, so r1 doesn't exist yet in any format.
TEST(ServeApp, UnknownPicturesAndResultsAreNotFound) {
    ServeApp app({kLogo}, kPort);
    EXPECT_EQ(app.handle(request("POST", "/api/convert", {{"picture", "u99"}})).status, 404);
    EXPECT_EQ(app.handle(request("GET", "/api/results/r1.svg")).status, 404);
    EXPECT_EQ(app.handle(request("GET", "/api/results/r1.pdfx")).status, 404);
    EXPECT_EQ(app.handle(request("GET", "/api/pictures/n2")).status, 404);
    EXPECT_EQ(app.handle(request("GET", "/api/pictures/n1")).body, kLogoBytes);
    EXPECT_EQ(app.handle(request("DELETE", "/")).status, 404);
}

// What the page offers for download is what its "copy command" line writes.
TEST(ServeApp, CopiedCommandWritesTheDownloadedFiles) {
    // The settings are deliberately irrelevant in order: the multimap sorts them, so
    // hi_color_threshold comes before linear_simplify in the command, while the preset is put
    // first.
    ServeApp app({kLogo}, kPort);
    const HttpReply reply = app.handle(
        request("POST", "/api/convert", {{"picture", "n1"}, {"preset", "logo"}, {"linear_simplify", "2"}, {"hi_color_threshold", "90"}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string command = member(reply.body, "command");
    EXPECT_EQ(command, "qelv --preset logo --hi-color-threshold 90 --linear-simplify 2 " + kLogo + " -o logo.svg");

    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("qelv-serve-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* format : {"svg", "eps", "ps"}) {
        // Dropping 4 characters removes "qelv" and keeps the space after it, so the built
        // program's path takes its place.
        std::string line = std::string(QELV_CLI_PATH) + command.substr(4);
        // Works because the output name ends the command: "-o logo.svg" becomes "-o logo.eps" or
        // "-o logo.ps". The -q must therefore be added after this step.
        line.replace(line.size() - 3, 3, format);
        ASSERT_EQ(std::system(("cd " + folder.string() + " && " + line + " -q").c_str()), 0) << line;
        // One conversion serves all formats: the result id stays the same and only the extension
        // changes.
        const HttpReply file = app.handle(request("GET", "/api/results/" + member(reply.body, "result") + "." + format, {{"download", "1"}}));
        ASSERT_EQ(file.status, 200);
        EXPECT_EQ(file.body, readFile((folder / (std::string("logo.") + format)).string())) << format;
        ASSERT_EQ(file.headers.size(), 1u);
        EXPECT_EQ(file.headers[0].second, std::string("attachment; filename=\"logo.") + format + "\"");
    }
    std::filesystem::remove_all(folder);
    // PDF is a build option; without it the extension is answered like an unknown result.
    const HttpReply pdf = app.handle(request("GET", "/api/results/" + member(reply.body, "result") + ".pdf"));
#ifdef QELV_FORMAT_PDF
    EXPECT_EQ(pdf.body.substr(0, 5), "%PDF-");
#else
    EXPECT_EQ(pdf.status, 404);
#endif
}

// The output options reach the files and the copied command line alike.
TEST(ServeApp, SeamsAndAlphaOptionsReachTheFilesAndTheCommand) {
    ServeApp app({kLogo}, kPort);
    const HttpReply exact = app.handle(request("POST", "/api/convert", {{"picture", "n1"}, {"seams", "exact"}, {"alpha", "ignore"}}));
    ASSERT_EQ(exact.status, 200) << exact.body;
    const std::string command = member(exact.body, "command");
    EXPECT_EQ(command, "qelv --alpha ignore --seams exact " + kLogo + " -o logo.svg");
    // No options are sent, so this result uses the defaults and serves as the counterpart to the
    // exact one.
    const HttpReply sealed = app.handle(request("POST", "/api/convert", {{"picture", "n1"}}));
    ASSERT_EQ(sealed.status, 200) << sealed.body;
    // Fetches by result id. The exact result is read after the second conversion, so the app has
    // to keep earlier results available.
    const auto svgOf = [&](const HttpReply& reply) {
        return app.handle(request("GET", "/api/results/" + member(reply.body, "result") + ".svg")).body;
    };
    EXPECT_NE(svgOf(exact), svgOf(sealed));

    const auto folder = std::filesystem::temp_directory_path() / ("qelv-serve-options-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string line = std::string(QELV_CLI_PATH) + command.substr(4) + " -q";
    ASSERT_EQ(std::system(("cd " + folder.string() + " && " + line).c_str()), 0) << line;
    EXPECT_EQ(svgOf(exact), readFile((folder / "logo.svg").string()));
    std::filesystem::remove_all(folder);
}

// A name with a space is quoted for input and output alike. A leading dash gets "./" in front so
// that it isn't read as an option; the output name needs none because it follows -o. A single
// quote closes the quoted text, is escaped by itself, and opens it again.
TEST(ServeApp, CommandLineQuotesWhatTheShellWouldSplit) {
    EXPECT_EQ(cli::commandLine("my photo.jpg", "", {{"minimum_area", "20"}}), "qelv --minimum-area 20 'my photo.jpg' -o 'my photo.svg'");
    EXPECT_EQ(cli::commandLine("-x.png", "", {}), "qelv ./-x.png -o -x.svg");
    EXPECT_EQ(cli::commandLine("a.png", "", {{"minimum_area", "20"}}, {{"--seams", "exact"}, {"--alpha", "ignore"}}),
              "qelv --minimum-area 20 --seams exact --alpha ignore a.png -o a.svg");
    EXPECT_EQ(cli::shellQuoted("it's"), "'it'\\''s'");
}

// A newer conversion from the same page cancels the one still running (which takes
// about ten seconds uncancelled).
TEST(ServeApp, NewerConversionCancelsTheRunningOne) {
    // Colour noise: about a million regions, long enough to be caught running.
    const auto path = std::filesystem::temp_directory_path() / ("qelv-serve-noise-" + std::to_string(::getpid()) + ".ppm");
    {
        // The inner block closes the file, and so flushes it, before the app reads it. Binary mode
        // keeps random bytes that equal a line feed from being changed on some platforms.
        std::ofstream file(path, std::ios::binary);
        file << "P6\n1600 1600\n255\n";
        std::mt19937 random(7);
        for (int i = 0; i < 1600 * 1600 * 3; ++i) file.put(static_cast<char>(random() & 0xFF));
    }
    // Ids follow the order of this list: n1 is the noise, n2 the logo.
    ServeApp app({path.string(), kLogo}, kPort);
    HttpReply first;
    // Both requests carry the same client value, which ties them to one page. The thread writes
    // first by reference, so first may be read only after the join.
    std::thread older([&] { first = app.handle(request("POST", "/api/convert", {{"picture", "n1"}, {"client", "page"}})); });
    // Gives the older conversion time to start. If the logo's request came first, there would be
    // nothing running for it to cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const HttpReply second = app.handle(
        request("POST", "/api/convert", {{"picture", "n2"}, {"client", "page"}}));
    older.join();
    std::filesystem::remove(path);
    EXPECT_EQ(first.body, "{\"status\":\"cancelled\"}");
    EXPECT_EQ(member(second.body, "status"), "ok") << second.body;
}

TEST(PictureSize, HeadersAnnounceTheirSize) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t width, height;  // 0: nothing announced
    };
    // The explicit lengths keep the zero bytes. The height is stored low byte first as 0xFFFFFF38,
    // which is -200: a negative height marks rows stored top down, and the announced size is its
    // absolute value, 200.
    const std::string bmp = std::string("BM", 2) + std::string(12, '\0') + std::string("\x28\0\0\0\x20\x03\0\0\x38\xff\xff\xff", 12);
    // A segment before the frame header makes the reader skip by segment length instead of looking
    // at a fixed offset. Cutting to 14 bytes, as jpeg_cut does, ends in the middle of the height.
    const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xc0\x00\x11\x08\x01\xe0\x02\x80", 17);
    const Case cases[] = {
        {"png", pngHeader(640, 480), 640, 480},
        {"gif", std::string("GIF89a\x40\x01\xf0\x00", 10), 320, 240},
        {"bmp_top_down", bmp, 800, 200},
        {"jpeg", jpeg, 640, 480},
        {"jpeg_cut", jpeg.substr(0, 14), 0, 0},
        {"png_cut", pngHeader(1, 1).substr(0, 20), 0, 0},
        {"text", "hello", 0, 0},
        {"logo", kLogoBytes, 640, 480},
    };
    for (const Case& c : cases) {
        // The length is passed separately, so the cut cases check that the reader stops at the end
        // of the bytes it was given.
        const auto size = cli::announcedSize(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        // No announced size is an empty result, which counts as 0 here to match the table.
        EXPECT_EQ(size ? size->width : 0, c.width) << c.name;
        EXPECT_EQ(size ? size->height : 0, c.height) << c.name;
    }
}

// Hostile uploads and queries, mutated from a real picture with a fixed seed: every
// answer is a JSON reply with one of the statuses the page handles.
TEST(ServeApp, RandomizedUploadsAndQueriesGetAnAnswer) {
    ServeApp app({kLogo}, kPort, smallLimits());
    std::mt19937 random(20261224);
    const std::string rose = readFile(std::string(QELV_TEST_DATA_DIR) + "/rose.png");
    // The 11 names and 18 values are indexed with literal moduli below; change those when an entry
    // is added or removed.
    const char* names[] = {"picture", "low_color_threshold", "hi_color_threshold", "minimum_area", "abs_curve_fit",
                           "rel_curve_fit", "linear_simplify", "region_limit", "preset", "client", "x"};
    const char* values[] = {"", "0", "-1", "1e308", "nan", "32768", "-32769", "2147483648", "0.5", "photo", "logo",
                            "\xff\xfe", "9999999999999999999999", "+3", " 4", "u1", "n1", "r1"};
    int answered = 0;
    for (int round = 0; round < 150; ++round) {
        // About half the rounds announce a random size from 0 to 2999 each way, so some exceed the
        // million pixels of smallLimits() and others announce no pixels.
        std::string bytes = random() % 2 ? rose : pngHeader(random() % 3000, random() % 3000) + rose.substr(24);
        for (int flips = random() % 8; flips > 0; --flips) bytes[random() % bytes.size()] = static_cast<char>(random());
        // Cuts about a third of the uploads, possibly down to nothing. It comes last because the
        // byte changes above take a remainder by the size, which must not be 0.
        if (random() % 3 == 0) bytes.resize(random() % bytes.size());
        // Up to 11 arbitrary bytes, including control characters and invalid UTF-8, to see how
        // replies carry a name they may have to quote.
        std::string name;
        for (int i = random() % 12; i > 0; --i) name += static_cast<char>(random());
        const HttpReply uploaded = app.handle(request("POST", "/api/pictures", {{"name", name}}, bytes));
        // A refused upload falls back to the logo, so the random settings still reach a
        // conversion. The extra params may repeat "picture", which the multimap keeps as a second
        // entry.
        std::multimap<std::string, std::string> params{{"picture", uploaded.status == 200 ? member(uploaded.body, "id") : "n1"}};
        for (int i = random() % 4; i > 0; --i) params.emplace(names[random() % 11], values[random() % 18]);
        const HttpReply converted = app.handle(request("POST", "/api/convert", params));
        for (const HttpReply* reply : {&uploaded, &converted}) {
            EXPECT_TRUE(reply->status == 200 || reply->status == 400 || reply->status == 404 || reply->status == 413 ||
                        reply->status == 415 || reply->status == 422)
                << reply->status << " " << reply->body;
            // An assertion rather than an expectation, because front() below needs a body that
            // isn't empty.
            ASSERT_FALSE(reply->body.empty());
            EXPECT_EQ(reply->body.front(), '{');
            // Control characters must be escaped in JSON, and the byte 0xFF never occurs in valid
            // UTF-8, so finding one means that input was copied into the reply unchanged.
            EXPECT_EQ(reply->body.find_first_of(std::string("\x01\x02\x7f\xff", 4)), std::string::npos) << reply->body;
        }
        answered += converted.status == 200;
    }
    std::printf("randomized: 150 rounds, %d converted\n", answered);
    // Without a single success the run would have tested refusals only.
    EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace qelv::test
