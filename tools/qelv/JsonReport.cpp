/*
 * Turns one picture's report into a single line of JSON text. jsonReport joins fixed keys with
 * values that small helpers render as text, and every string taken from the report passes through
 * jsonString, directly or by way of jsonList. jsonString walks its text one UTF-8 sequence at a
 * time, and utf8Length decides whether the bytes there are copied or escaped. Nothing is shared
 * between calls.
 */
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
    // Room for 24 digits before the point; snprintf would cut a longer number short, not overrun
    // the buffer.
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
    // Reached only by a value outside the three cases, which must not read as a success.
    return "failed";
}

}  // namespace

namespace {

// Length of the well-formed UTF-8 sequence at text[at] (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead < 0x80) return 1;
    // 0x80 to 0xc1 never lead: they are continuation bytes, or would encode ASCII in two bytes.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // e0 a0 80 is U+0800, the first character that needs three bytes.
        if (lead == 0xe0) low = 0xa0;
        // ed a0 80 would be the surrogate U+D800.
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // f0 90 80 80 is U+10000; anything lower fits in three bytes.
        if (lead == 0xf0) low = 0x90;
        // f4 8f bf bf is U+10FFFF, the last code point.
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its later bytes are read.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    return length;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = utf8Length(text, at);
        char escape[8];
        if (length == 0) {
            // Not UTF-8: the byte as a lone low surrogate, U+DC80..U+DCFF.
            std::snprintf(escape, sizeof escape, "\\u%04x", 0xdc00u + byte);
            out += escape;
            at += 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out.append(text, at, length);
        }
        // For the escaped characters length is 1, as they are all ASCII.
        at += length;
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
