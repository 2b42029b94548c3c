/*
 * Answers the HTTP requests of a page served on this machine that turns pictures into vector
 * drawings: handle checks where a request comes from, then routes it. A picture is either named at
 * start-up or uploaded; convert looks it up by id, runs it through the library with settings from
 * the query, keeps the result and replies with that result's id, from which download writes a
 * chosen format on demand. Uploads, results, running converters and the id counter are shared
 * under mutex_, while slots_ bounds the conversions that run at once. Stored objects are held by
 * shared_ptr, so a request keeps what it uses even after eviction.
 */
#include "ServeApp.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>

#include "JsonReport.h"
#include "PictureSize.h"
#include "Presets.h"
#include "ServePage.h"
#include "qelv/converter.h"

namespace qelv::cli {
namespace {

HttpReply json(int status, std::string body) { return HttpReply{status, "application/json", std::move(body), {}}; }

// The message may hold any text, such as a picture's name: jsonString adds the quotes around it as
// well as the escapes.
HttpReply error(int status, const std::string& message) {
    return json(status, "{\"status\":\"failed\",\"error\":" + jsonString(message) + "}");
}

// Fixed notation with six decimals, so 1.5 becomes "1.500000"; snprintf cuts a text that would
// pass 31 characters instead of overrunning the buffer.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Names shown in the page, in file names and on the command line keep to a safe set of
// characters; anything else (quotes, slashes, control bytes, non-ASCII) becomes '_'.
std::string plainName(const std::string& name) {
    // Both separators count, so "C:\pics\cat.png" and "/pics/cat.png" both give "cat.png"; a name
    // that ends in a separator gives an empty base.
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    std::string plain;
    for (char c : base.substr(0, 120)) {
        // The test is per byte, so a two-byte UTF-8 letter becomes "__".
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_' || c == ' ' || c == '+';
        plain += safe ? c : '_';
    }
    // An empty name becomes "picture", ".png" becomes "picture.png" and "-x.png" becomes
    // "picture-x.png": no result is empty, hidden, or readable as an option. The prefix comes
    // after the cut to 120 bytes, so a result can reach 127.
    if (plain.empty() || plain.front() == '.' || plain.front() == '-') plain = "picture" + plain;
    return plain;
}

// Drops the last extension only: "cat.tar.png" gives "cat.tar". A name whose only dot comes first,
// such as ".png", stays whole, so the stem of a non-empty name is never empty.
std::string stem(const std::string& name) {
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// ---- Settings from the query ---------------------------------------------------------

enum class Kind { Int16, Int32, Real, Count };

// One row ties a setting's query name to its command option and value form, so that parsing, error
// messages and the printed command line agree. A new row also needs its own branch in
// applySetting.
struct SettingRow {
    const char* name;    // query and Python name
    const char* option;  // the command's option
    Kind kind;
};

// In the order of the command's help.
constexpr SettingRow kSettings[] = {
    {"low_color_threshold", "--low-color-threshold", Kind::Int16},
    {"hi_color_threshold", "--hi-color-threshold", Kind::Int16},
    {"minimum_area", "--minimum-area", Kind::Int32},
    {"abs_curve_fit", "--abs-curve-fit", Kind::Real},
    {"rel_curve_fit", "--rel-curve-fit", Kind::Real},
    {"linear_simplify", "--linear-simplify", Kind::Real},
    {"region_limit", "--region-limit", Kind::Count},
};

// The pointer leads into the constant table, so it stays valid for good; nullptr means that no
// setting has this name.
const SettingRow* findSetting(std::string_view name) {
    for (const SettingRow& row : kSettings)
        if (name == row.name) return &row;
    return nullptr;
}

// A value in the form and range the command accepts; nothing when it is not.
std::optional<double> settingValue(const SettingRow& row, const std::string& text) {
    // The length cap applies before any parsing, so even a number with many needless digits is
    // refused past 40 characters.
    if (text.empty() || text.size() > 40) return std::nullopt;
    const char* end = text.data() + text.size();
    if (row.kind == Kind::Real) {
        double value = 0;
        const auto [at, fault] = std::from_chars(text.data(), end, value);
        // Parsing must use up the whole text, which refuses "1.5px". from_chars also reads "inf"
        // and "nan" as numbers, hence the separate test for a finite value; "1e999" already fails
        // as out of range.
        if (fault != std::errc{} || at != end || !std::isfinite(value)) return std::nullopt;
        return value;
    }
    long long value = 0;
    const auto [at, fault] = std::from_chars(text.data(), end, value);
    // A fraction is refused here too: "12.5" stops at the dot, before the end.
    if (fault != std::errc{} || at != end) return std::nullopt;
    // Int16 takes -32768 to 32767, Int32 its full range, and Count 0 to 2147483647, as it shares
    // the upper bound of Int32.
    const long long low = row.kind == Kind::Int16 ? std::numeric_limits<std::int16_t>::min()
                          : row.kind == Kind::Int32 ? std::numeric_limits<std::int32_t>::min()
                                                     : 0;
    const long long high = row.kind == Kind::Int16 ? std::numeric_limits<std::int16_t>::max()
                                                    : std::numeric_limits<std::int32_t>::max();
    if (value < low || value > high) return std::nullopt;
    // A double holds each 32-bit integer exactly, so the casts back to int in applySetting lose
    // nothing.
    return static_cast<double>(value);
}

// Expects a value that settingValue has passed for the same row, since the casts rely on its
// range. Returns the setter's code, because the library may still refuse a value that is well
// formed.
int applySetting(qelv_settings* settings, const SettingRow& row, double value) {
    const std::string name = row.name;
    if (name == "low_color_threshold") return qelv_settings_set_low_color_threshold(settings, static_cast<int>(value));
    if (name == "hi_color_threshold") return qelv_settings_set_hi_color_threshold(settings, static_cast<int>(value));
    if (name == "minimum_area") return qelv_settings_set_minimum_area(settings, static_cast<int>(value));
    if (name == "abs_curve_fit") return qelv_settings_set_abs_curve_fit(settings, value);
    if (name == "rel_curve_fit") return qelv_settings_set_rel_curve_fit(settings, value);
    if (name == "linear_simplify") return qelv_settings_set_linear_simplify(settings, value);
    // The name is not tested here: whatever matched no branch above sets the region limit, which
    // is right only while region_limit is the one row left over.
    return qelv_settings_set_region_limit(settings, static_cast<long long>(value));
}

// This deleter and the two below let a unique_ptr hand a library object back through its own free
// function, on early returns as well; unique_ptr does not call them for a null pointer.
struct SettingsRelease {
    void operator()(qelv_settings* settings) const { qelv_settings_free(settings); }
};
struct ConverterRelease {
    void operator()(qelv_converter* converter) const { qelv_converter_free(converter); }
};
struct ResultRelease {
    void operator()(qelv_result* result) const { qelv_result_free(result); }
};

// The formats the library writes; PDF once its interface has the writer.
struct FormatSpec {
    const char* extension;
    int code;
    const char* contentType;
};
// SVG has to stay the first row: info() writes a comma before each format except SVG, so another
// order would break its JSON list.
constexpr FormatSpec kFormats[] = {
    {"svg", QELV_FORMAT_SVG, "image/svg+xml"},
    {"eps", QELV_FORMAT_EPS, "application/postscript"},
    {"ps", QELV_FORMAT_PS, "application/postscript"},
#ifdef QELV_FORMAT_PDF
    {"pdf", QELV_FORMAT_PDF, "application/pdf"},
#endif
};

// The comparison is exact, so "svg" is found while "SVG" and an empty extension give nullptr,
// which download turns into a 404.
const FormatSpec* formatOf(std::string_view extension) {
    for (const FormatSpec& format : kFormats)
        if (extension == format.extension) return &format;
    return nullptr;
}

// Goes by the name alone, not the content: "Cat.JPG" gives image/jpeg, and a name without a dot
// has an empty extension and falls to the last line.
std::string contentTypeOf(const std::string& name) {
    std::string extension = name.substr(name.find_last_of('.') == std::string::npos ? name.size() : name.find_last_of('.') + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "bmp") return "image/bmp";
    if (extension == "webp") return "image/webp";
    return "application/octet-stream";
}

// Tells an absent parameter from an empty one: "download" with no value still counts as given, and
// handle relies on that.
std::optional<std::string> param(const HttpRequest& request, const std::string& name) {
    const auto found = request.params.find(name);
    if (found == request.params.end()) return std::nullopt;
    return found->second;
}

// Absent and present must stay distinct for fromThisPage, which refuses a request without a Host
// but lets one without an Origin go on to the next test.
std::optional<std::string> header(const HttpRequest& request, const std::string& name) {
    const auto found = request.headers.find(name);
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Held by shared_ptr: when convert drops an old result from results_ while a download is writing
// it, the library's result is freed only once that download lets go.
struct ServeApp::StoredResult {
    std::string id;
    std::string name;  // of the picture, for the download's file name and title
    std::unique_ptr<qelv_result, ResultRelease> result;
};

// At least one slot is kept, since with none each conversion would wait out its full minute and
// then be told the server is busy.
ServeApp::ServeApp(std::vector<std::string> pictures, int port, ServeLimits limits)
    : limits_(limits), port_(port), slots_(std::clamp(limits.parallelConversions, 1, 64)) {
    for (std::string& path : pictures) {
        auto picture = std::make_shared<Picture>();
        // Ids run n1, n2 and so on in the order given. The letter keeps them apart from uploads
        // (u) and results (r), which draw on serial_ instead.
        picture->id = "n" + std::to_string(named_.size() + 1);
        // The name must be taken before the path is moved from on the next line.
        picture->name = plainName(path);
        picture->path = std::move(path);
        named_.push_back(std::move(picture));
    }
}

ServeApp::~ServeApp() = default;

// The page and its API answer only to pages of this server: a request carries the
// server's own host name (a page elsewhere that rebinds a name of its own to 127.0.0.1
// sends that name), and a browser's Origin and Sec-Fetch-Site say where a request comes from.
bool ServeApp::fromThisPage(const HttpRequest& request) const {
    const std::string port = std::to_string(port_);
    const auto host = header(request, "host");
    // Host is required and must match with its port: for port 8080, "localhost:8080" passes while
    // "localhost" and "localhost:9090" do not.
    if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) return false;
    // Tested only when present, because browsers leave Origin out of ordinary page loads.
    if (const auto origin = header(request, "origin"))
        if (*origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port) return false;
    // "none" is what a browser sends when the user opens the address directly. "same-site" is
    // refused along with "cross-site", since a page on another port of the same host counts as
    // same-site.
    if (const auto site = header(request, "sec-fetch-site"))
        if (*site != "same-origin" && *site != "none") return false;
    return true;
}

// The origin check stands before all routes, so it covers the page itself too. A known path with
// the wrong method falls through to the 404.
HttpReply ServeApp::handle(const HttpRequest& request) {
    if (!fromThisPage(request)) return error(403, "requests from other sites are refused");
    const std::string& path = request.path;
    if (request.method == "GET" && path == "/") return HttpReply{200, "text/html; charset=utf-8", servePage(), {}};
    if (request.method == "GET" && path == "/api/info") return info();
    // 14 is the length of "/api/pictures/", so "/api/pictures/n1" leaves "n1"; the results route
    // below cuts 13 in the same way. Change the number together with the prefix.
    if (request.method == "GET" && path.rfind("/api/pictures/", 0) == 0) return source(path.substr(14));
    if (request.method == "POST" && path == "/api/pictures") return upload(request);
    if (request.method == "POST" && path == "/api/convert") return convert(request);
    if (request.method == "GET" && path.rfind("/api/results/", 0) == 0)
        return download(path.substr(13), param(request, "download").has_value());
    return error(404, "no such page");
}

// Gives the page what it needs to build its form: named pictures, presets, defaults, formats and
// limits. named_ is read without the lock, so the list must not change once requests are being
// served.
HttpReply ServeApp::info() const {
    std::string body = "{\"pictures\":[";
    for (std::size_t i = 0; i < named_.size(); ++i)
        body += (i ? "," : "") + std::string("{\"id\":") + jsonString(named_[i]->id) +
                ",\"name\":" + jsonString(named_[i]->name) + "}";
    body += "],\"presets\":{";
    bool first = true;
    for (const Preset& preset : presets()) {
        body += (first ? "" : ",") + jsonString(preset.name) + ":{\"description\":" + jsonString(preset.description) +
                ",\"settings\":{";
        // A preset's value goes into the JSON without quotes, so its text has to be a valid JSON
        // number as it stands.
        for (std::size_t i = 0; i < preset.settings.size(); ++i)
            body += (i ? "," : "") + jsonString(preset.settings[i].name) + ":" + preset.settings[i].value;
        body += "}}";
        first = false;
    }
    body += "},\"defaults\":{";
    body += "\"low_color_threshold\":" + std::to_string(QELV_DEFAULT_LOW_COLOR_THRESHOLD) +
            ",\"hi_color_threshold\":" + std::to_string(QELV_DEFAULT_HI_COLOR_THRESHOLD) +
            ",\"minimum_area\":" + std::to_string(QELV_DEFAULT_MINIMUM_AREA) +
            ",\"abs_curve_fit\":" + number(QELV_DEFAULT_ABS_CURVE_FIT) +
            ",\"rel_curve_fit\":" + number(QELV_DEFAULT_REL_CURVE_FIT) +
            ",\"linear_simplify\":" + number(QELV_DEFAULT_LINEAR_SIMPLIFY) +
            ",\"region_limit\":" + std::to_string(QELV_DEFAULT_REGION_LIMIT) + "}";
    body += ",\"formats\":[";
    for (const FormatSpec& format : kFormats) body += std::string(format.code == QELV_FORMAT_SVG ? "" : ",") + "\"" + format.extension + "\"";
    body += "],\"max_upload_bytes\":" + std::to_string(limits_.maxUploadBytes) +
            ",\"max_pixels\":" + std::to_string(limits_.maxPixels) + "}";
    return json(200, body);
}

// Returns a shared owner, so the lock covers the search alone: an upload evicted a moment later
// keeps its bytes until the conversion or reply that holds it is done. A picture's fields must
// therefore not change once it is in a list.
std::shared_ptr<const ServeApp::Picture> ServeApp::findPicture(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (const auto& picture : named_)
        if (picture->id == id) return picture;
    for (const auto& picture : uploads_)
        if (picture->id == id) return picture;
    return nullptr;
}

HttpReply ServeApp::source(const std::string& id) {
    const auto picture = findPicture(id);
    if (!picture) return error(404, "no such picture (uploads are kept for a while only: pick it again)");
    // A non-empty path marks a picture named at start-up, read anew from disk at each request; an
    // upload has no path and carries its bytes.
    if (!picture->path.empty()) {
        std::ifstream file(picture->path, std::ios::binary);
        if (!file) return error(404, picture->name + ": cannot be read");
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.size() > limits_.maxUploadBytes) return error(413, picture->name + ": too large to show");
        return HttpReply{200, contentTypeOf(picture->name), std::move(bytes), {}};
    }
    return HttpReply{200, contentTypeOf(picture->name), picture->bytes, {}};
}

// Refusals come before anything is stored, so a picture that is turned away pushes no earlier
// upload out.
HttpReply ServeApp::upload(const HttpRequest& request) {
    const std::string name = plainName(param(request, "name").value_or("picture"));
    if (request.body.empty()) return error(400, name + ": the file is empty");
    // The shift by 20 in the message divides by 1048576 and rounds down: 70,000,000 bytes read as
    // 66 MB.
    if (request.body.size() > limits_.maxUploadBytes)
        return error(413, name + ": " + std::to_string(request.body.size() >> 20) + " MB is more than this page takes (" +
                              std::to_string(limits_.maxUploadBytes >> 20) + " MB); convert it with the qelv command");
    auto picture = std::make_shared<Picture>();
    picture->name = name;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.body.data());
    // Reads the size from the picture's header, without decoding it, so that an oversized picture
    // is refused early. When no size is found the upload is still kept, and the reply leaves out
    // width and height.
    if (const auto size = announcedSize(bytes, request.body.size())) {
        if (size->width <= 0 || size->height <= 0) return error(415, name + ": the picture's header announces no pixels");
        if (size->width * size->height > limits_.maxPixels)
            return error(413, name + ": " + std::to_string(size->width) + " x " + std::to_string(size->height) +
                                  " pixels is more than this page converts (" + std::to_string(limits_.maxPixels / 1'000'000) +
                                  " megapixels); convert it with the qelv command");
        picture->width = size->width;
        picture->height = size->height;
    }
    picture->bytes = request.body;
    // The body was copied above, before the lock, so a large upload does not hold up other
    // requests; the id, the byte total and the list then change together.
    std::lock_guard lock(mutex_);
    picture->id = "u" + std::to_string(++serial_);
    uploadedBytes_ += picture->bytes.size();
    uploads_.push_back(picture);
    // Drops the oldest first, keeping uploadedBytes_ equal to the sum over uploads_. With a limit
    // of 100 bytes, uploads of 60 and then 50 make 110, so the 60 goes. A single upload of 150
    // would stay, because the byte limit never removes the last one; the count limit has no such
    // exception.
    while (uploads_.size() > limits_.maxStoredPictures || (uploadedBytes_ > limits_.maxStoredBytes && uploads_.size() > 1)) {
        uploadedBytes_ -= uploads_.front()->bytes.size();
        uploads_.pop_front();
    }
    std::string body = "{\"id\":" + jsonString(picture->id) + ",\"name\":" + jsonString(picture->name);
    if (picture->width) body += ",\"width\":" + std::to_string(*picture->width) + ",\"height\":" + std::to_string(*picture->height);
    return json(200, body + "}");
}

// Makes this converter the client's current one. The caller must pair it with stopRunning before
// the converter is freed, or a later request would cancel through a dangling pointer.
void ServeApp::startRunning(const std::string& client, qelv_converter* converter) {
    std::lock_guard lock(mutex_);
    // operator[] creates a null entry for a client not seen before, hence the null test before
    // cancelling.
    auto& slot = running_[client];
    // The page has moved on: its older conversion stops at its next unit of work. The
    // pointer stays valid until its own thread takes it out of the map, under this lock.
    if (slot != nullptr) qelv_converter_cancel(slot);
    slot = converter;
}

void ServeApp::stopRunning(const std::string& client, qelv_converter* converter) {
    std::lock_guard lock(mutex_);
    const auto found = running_.find(client);
    // The entry may already belong to a newer request of the same client. Comparing the pointer
    // leaves that one in place, so it can still be cancelled in its turn.
    if (found != running_.end() && found->second == converter) running_.erase(found);
}

// Works in three phases: the query becomes library settings, with any refusal sent before a slot
// is taken; the conversion runs under a slot; the result is stored and described in JSON. The
// document itself is not in the reply, which carries the id that download needs.
HttpReply ServeApp::convert(const HttpRequest& request) {
    const auto pictureId = param(request, "picture");
    if (!pictureId) return error(400, "no picture named");
    // The client's name is the key in running_, cut to 64 characters. Without one the conversion
    // still runs, but no later request replaces it.
    const std::string client = param(request, "client").value_or("").substr(0, 64);

    std::unique_ptr<qelv_settings, SettingsRelease> settings(qelv_settings_new());
    if (!settings) return error(503, "out of memory");
    qelv_settings_set_memory_budget(settings.get(), limits_.memoryBudgetMB);
    // The files of the command line the page shows: sealed seams and transparency kept,
    // the command's defaults.
    qelv_settings_set_output(settings.get(), QELV_OUTPUT_SEALED);
    qelv_settings_set_alpha(settings.get(), QELV_ALPHA_KEEP);
    // The preset first, then the values the page sends, which override it.
    std::string presetName = param(request, "preset").value_or("");
    // Holds just the values the page sent. The preset's own are left out, because the command line
    // names the preset instead.
    std::vector<std::pair<std::string, std::string>> given;  // (name, value) for the command line
    if (!presetName.empty()) {
        const Preset* preset = findPreset(presetName);
        if (preset == nullptr) return error(400, "unknown preset '" + plainName(presetName) + "' (" + presetNames() + ")");
        for (const PresetSetting& setting : preset->settings)
            if (const SettingRow* row = findSetting(setting.name))
                if (const auto value = settingValue(*row, setting.value)) applySetting(settings.get(), *row, *value);
    }
    std::vector<std::pair<std::string, std::string>> options;  // (option, value) for the command line
    for (const auto& [name, text] : request.params) {
        // These three are read elsewhere in this method; without the skip they would be refused
        // below as unknown settings.
        if (name == "picture" || name == "client" || name == "preset") continue;
        // The output options, as the command's --seams and --alpha (defaults set above).
        if (name == "seams" || name == "alpha") {
            const bool seams = name == "seams";
            const char* option = seams ? "--seams" : "--alpha";
            // -1 stands for a text that matches no mode, so the test below relies on the library's
            // codes not being negative.
            int code = -1;
            if (seams) code = text == "sealed" ? QELV_OUTPUT_SEALED : text == "exact" ? QELV_OUTPUT_EXACT : -1;
            else code = text == "keep" ? QELV_ALPHA_KEEP : text == "ignore" ? QELV_ALPHA_IGNORE : -1;
            if (code < 0) return error(400, std::string(option) + ": '" + plainName(text) + "' is not a value it takes");
            if (seams) qelv_settings_set_output(settings.get(), code);
            else qelv_settings_set_alpha(settings.get(), code);
            options.emplace_back(option, text);
            continue;
        }
        const SettingRow* row = findSetting(name);
        if (row == nullptr) return error(400, "unknown setting '" + plainName(name) + "'");
        const auto value = settingValue(*row, text);
        if (!value) return error(400, std::string(row->option) + ": '" + plainName(text) + "' is not a value it takes");
        // settingValue has checked form and integer range; the library may set narrower limits of
        // its own, and its message then gives the reason.
        if (applySetting(settings.get(), *row, *value) != QELV_OK)
            return error(400, std::string(row->option) + ": " + qelv_settings_message(settings.get()));
        given.emplace_back(name, text);
    }

    const auto picture = findPicture(*pictureId);
    if (!picture) return error(404, "no such picture (uploads are kept for a while only: pick it again)");
    // Created after the settings are complete. As it is declared later than they are, it is also
    // destroyed before them.
    std::unique_ptr<qelv_converter, ConverterRelease> converter(qelv_converter_new(settings.get()));
    if (!converter) return error(503, "out of memory");

    // Registered before the wait for a slot, so a newer request from the same client finds this
    // converter even while it is still queued.
    if (!client.empty()) startRunning(client, converter.get());
    qelv_result* made = nullptr;
    // Starting from busy lets a wait that times out reach the same 503 below as a busy answer from
    // the library.
    int status = QELV_E_BUSY;
    double seconds = 0;
    // A bounded number of conversions at once; a page that waits too long is told so.
    if (slots_.try_acquire_for(std::chrono::seconds(60))) {
        // The clock starts once the slot is held, so the reported seconds leave out the time spent
        // waiting.
        const auto start = std::chrono::steady_clock::now();
        status = picture->path.empty()
                     ? qelv_convert_memory(converter.get(), picture->bytes.data(), picture->bytes.size(), &made)
                     : qelv_convert_file(converter.get(), picture->path.c_str(), &made);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slots_.release();
    }
    // Must come before the converter is destroyed at the end of the method; after this call
    // startRunning can no longer reach it.
    if (!client.empty()) stopRunning(client, converter.get());
    std::unique_ptr<qelv_result, ResultRelease> result(made);

    // A cancelled run is answered with 200, as an expected outcome when the client has sent a
    // newer request, and keeps no result.
    if (status == QELV_E_CANCELLED) return json(200, "{\"status\":\"cancelled\"}");
    if (status == QELV_E_BUSY) return error(503, "the server is busy with other conversions; try again");
    if (status != QELV_OK) {
        // Messages name the file: on the page, the picture's own name stands for its path.
        std::string message = qelv_converter_message(converter.get());
        if (!picture->path.empty())
            for (auto at = message.find(picture->path); at != std::string::npos; at = message.find(picture->path))
                message.replace(at, picture->path.size(), picture->name);
        // 413 stands for a picture that goes past a limit of size, memory or regions; other
        // failures, such as content that cannot be read, give 422.
        const int http = status == QELV_E_SIZE || status == QELV_E_MEMORY || status == QELV_E_TOO_MANY_REGIONS ? 413 : 422;
        return error(http, picture->name + ": " + message);
    }

    // The SVG is written here just to learn its length for svg_bytes, then dropped. Later
    // downloads write it again, with the file name as title where this one passes none.
    char* svg = nullptr;
    std::size_t svgSize = 0;
    if (qelv_result_write_memory(result.get(), QELV_FORMAT_SVG, nullptr, &svg, &svgSize) != QELV_OK)
        return error(503, "out of memory");
    qelv_buffer_free(svg);

    auto stored = std::make_shared<StoredResult>();
    stored->name = picture->name;
    // The figures are read before the move below, which leaves result empty.
    const long long width = qelv_result_width(result.get()), height = qelv_result_height(result.get());
    const long long areas = qelv_result_areas(result.get()), grown = qelv_result_grown_regions(result.get());
    stored->result = std::move(result);
    {
        // Id and insertion share one lock, so results_ stays in the order of the ids and the
        // trimming that follows drops the oldest. As serial_ also numbers uploads, u1 may be
        // followed by r2.
        std::lock_guard lock(mutex_);
        stored->id = "r" + std::to_string(++serial_);
        results_.push_back(stored);
        while (results_.size() > limits_.maxResults) results_.pop_front();
    }
    // A named picture appears with its path, so the command can be run as shown; an upload has
    // only its plain name.
    const std::string command = commandLine(picture->path.empty() ? picture->name : picture->path, presetName, given, options);
    return json(200, "{\"status\":\"ok\",\"result\":" + jsonString(stored->id) + ",\"width\":" + std::to_string(width) +
                         ",\"height\":" + std::to_string(height) + ",\"areas\":" + std::to_string(areas) +
                         ",\"grown_regions\":" + std::to_string(grown) + ",\"seconds\":" + number(seconds) +
                         ",\"svg_bytes\":" + std::to_string(svgSize) + ",\"command\":" + jsonString(command) + "}");
}

// The name is the id and the format, split at the first dot: "r3.eps" asks for result r3 as EPS.
// The document is written anew at each request.
HttpReply ServeApp::download(const std::string& name, bool attachment) {
    const auto dot = name.find('.');
    const FormatSpec* format = dot == std::string::npos ? nullptr : formatOf(std::string_view(name).substr(dot + 1));
    if (format == nullptr) return error(404, "no such result format");
    std::shared_ptr<StoredResult> stored;
    {
        // The lock covers the search alone; the writing, which may take long, runs outside it on
        // the shared result.
        std::lock_guard lock(mutex_);
        for (const auto& candidate : results_)
            if (candidate->id == name.substr(0, dot)) stored = candidate;
    }
    if (!stored) return error(404, "that result is no longer kept: convert again");
    // "cat.png" asked for as EPS becomes "cat.eps", used both as the document's title and as the
    // download's file name.
    const std::string file = stem(stored->name) + "." + format->extension;
    char* data = nullptr;
    std::size_t size = 0;
    // Writers of one result may run at the same time (qelv_result_write_memory).
    if (qelv_result_write_memory(stored->result.get(), format->code, file.c_str(), &data, &size) != QELV_OK)
        return error(503, "out of memory");
    // The string takes a copy, since the buffer belongs to the library and goes back through
    // qelv_buffer_free on the next line.
    HttpReply reply{200, format->contentType, std::string(data, size), {}};
    qelv_buffer_free(data);
    // The name can stand between quotes as it is, because plainName has replaced quotes and
    // control bytes. Without this header a browser may show the document in place.
    if (attachment) reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file + "\"");
    return reply;
}

// Quotes a word for a POSIX shell unless all its characters are plain. Inside single quotes
// nothing is special but the quote itself, so it's becomes 'it'\''s'; an empty word becomes '' and
// is not lost as an argument.
std::string shellQuoted(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == '/' || c == '+' || c == ',' || c == ':' || c == '=';
    });
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Builds the command that the page shows for a conversion. Settings follow the order of kSettings,
// whatever order they are passed in, and the output options come after them in the order given.
std::string commandLine(const std::string& picture, const std::string& preset,
                        const std::vector<std::pair<std::string, std::string>>& settings,
                        const std::vector<std::pair<std::string, std::string>>& options) {
    std::string line = "qelv";
    if (!preset.empty()) line += " --preset " + shellQuoted(preset);
    for (const SettingRow& row : kSettings)
        for (const auto& [name, value] : settings)
            if (name == row.name) line += std::string(" ") + row.option + " " + shellQuoted(value);
    for (const auto& [option, value] : options) line += " " + option + " " + shellQuoted(value);
    // The output takes the picture's name without its folder: "/pics/cat.png" is written to
    // "cat.svg" in the directory where the command runs.
    std::string output = picture.substr(picture.find_last_of('/') == std::string::npos ? 0 : picture.find_last_of('/') + 1);
    output = stem(output) + ".svg";
    // A path that starts with '-' would read as an option.
    const std::string input = picture.rfind('-', 0) == 0 ? "./" + picture : picture;
    return line + " " + shellQuoted(input) + " -o " + shellQuoted(output);
}

}  // namespace qelv::cli
