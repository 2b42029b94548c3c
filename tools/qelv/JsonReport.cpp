#include "JsonReport.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace qelv::cli {
namespace {

std::string jsonCount(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "null"; }

// Microseconds are the finest the steady clock usefully gives here; the C locale of
// the process (never changed) keeps the decimal point a point.
std::string jsonSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

std::string jsonList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ",") + jsonString(items[i]);
    return text + "]";
}

const char* statusWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::Converted: return "ok";
        case Outcome::Failed: return "failed";
        case Outcome::Cancelled: return "cancelled";
    }
    return "failed";
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonReport(const PictureReport& r) {
    return "{\"input\":" + jsonString(r.input) + ",\"outputs\":" + jsonList(r.outputs) + ",\"width\":" + jsonCount(r.width) +
           ",\"height\":" + jsonCount(r.height) + ",\"pixels\":" + jsonCount(r.pixels) +
           ",\"grown_regions\":" + jsonCount(r.grownRegions) + ",\"regions\":" + jsonCount(r.regions) + ",\"surfaces\":" + jsonCount(r.surfaces) +
           ",\"seconds\":{\"open\":" + jsonSeconds(r.secondsOpen) + ",\"segmentation\":" + jsonSeconds(r.secondsSegmentation) +
           ",\"vectorization\":" + jsonSeconds(r.secondsVectorization) + ",\"export\":" + jsonSeconds(r.secondsExport) +
           ",\"total\":" + jsonSeconds(r.secondsTotal) + "},\"status\":\"" + statusWord(r.outcome) +
           "\",\"errors\":" + jsonList(r.errors) + "}";
}

}  // namespace qelv::cli
