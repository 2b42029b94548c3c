// Fuzz target: the tuning page's upload and conversion requests (qelv serve), without
// the network. The input is "QUERY\nNAME\nBODY": the query's k=v pairs (split at '&')
// go to the conversion, NAME and BODY to the upload before it. Every reply must be a
// JSON object with one of the statuses the page handles.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ServeApp.h"

namespace {

using qelv::cli::HttpReply;
using qelv::cli::HttpRequest;

qelv::cli::ServeApp& app() {
    static qelv::cli::ServeApp* instance = [] {
        qelv::cli::ServeLimits limits;
        // Small enough that one execution stays short; refusals above them are what the
        // page does with larger pictures.
        limits.maxPixels = 1 << 20;
        limits.maxUploadBytes = 1 << 20;
        limits.memoryBudgetMB = 64;
        limits.maxStoredPictures = 4;
        return new qelv::cli::ServeApp({}, 8740, limits);
    }();
    return *instance;
}

HttpRequest request(std::string method, std::string path) {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers.emplace("host", "127.0.0.1:8740");
    return r;
}

void checkReply(const HttpReply& reply) {
    const int s = reply.status;
    if (s != 200 && s != 400 && s != 404 && s != 413 && s != 415 && s != 422) std::abort();
    if (reply.body.empty() || reply.body.front() != '{' || reply.body.back() != '}') std::abort();
}

// The value of "id" in an upload's reply.
std::string idOf(const std::string& body) {
    const auto at = body.find("\"id\":\"");
    if (at == std::string::npos) return "n1";
    return body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto firstLine = input.find('\n');
    const std::string_view query = input.substr(0, firstLine);
    std::string_view rest = firstLine == std::string_view::npos ? std::string_view() : input.substr(firstLine + 1);
    const auto secondLine = rest.find('\n');
    const std::string_view name = rest.substr(0, secondLine);
    const std::string_view body = secondLine == std::string_view::npos ? std::string_view() : rest.substr(secondLine + 1);

    HttpRequest upload = request("POST", "/api/pictures");
    upload.params.emplace("name", std::string(name));
    upload.body = std::string(body);
    const HttpReply uploaded = app().handle(upload);
    checkReply(uploaded);

    HttpRequest convert = request("POST", "/api/convert");
    convert.params.emplace("picture", idOf(uploaded.body));
    for (std::size_t from = 0; from < query.size();) {
        const auto to = std::min(query.find('&', from), query.size());
        const std::string_view pair = query.substr(from, to - from);
        const auto equals = pair.find('=');
        convert.params.emplace(std::string(pair.substr(0, equals)),
                               equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1)));
        from = to + 1;
    }
    const HttpReply converted = app().handle(convert);
    checkReply(converted);
    if (converted.status == 200 && converted.body.find("\"result\":\"") != std::string::npos) {
        const auto at = converted.body.find("\"result\":\"") + 10;
        const std::string id = converted.body.substr(at, converted.body.find('"', at) - at);
        for (const char* format : {".svg", ".eps", ".ps"}) {
            const HttpReply file = app().handle(request("GET", "/api/results/" + id + format));
            if (file.status != 200 || file.body.empty()) std::abort();
        }
    }
    return 0;
}
