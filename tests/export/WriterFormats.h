// The three writers side by side, so tests can run one table over every format, and
// a line-by-line comparison that names the first differing line.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "qelv/export/EPSWriter.h"
#include "qelv/export/PSWriter.h"
#include "qelv/export/SVGWriter.h"

namespace qelv::test {

struct WriterFormat {
    const char* name;
    const char* extension;  // with the dot
    bool (*write)(const VectorImage&, std::ostream&, const char*, const WriterOptions&);
    bool (*writeFile)(const VectorImage&, const char*, const WriterOptions&);
};
inline void PrintTo(const WriterFormat& format, std::ostream* out) { *out << format.name; }

inline const std::vector<WriterFormat>& writerFormats() {
    static const std::vector<WriterFormat> formats = {
        {"SVG", ".svg", &SVGWriter::write, &SVGWriter::writeFile},
        {"EPS", ".eps", &EPSWriter::write, &EPSWriter::writeFile},
        {"PS", ".ps", &PSWriter::write, &PSWriter::writeFile},
    };
    return formats;
}

inline std::string render(const WriterFormat& format, const VectorImage& image, const char* path,
                          const WriterOptions& options = WriterOptions::classic()) {
    std::ostringstream out;
    format.write(image, out, path, options);
    return out.str();
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Empty when equal; otherwise the 1-based number and both versions of the first line
// that differs (a missing line shows as "<none>").
inline std::string firstDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return std::string();
    const auto a = splitLines(expected);
    const auto b = splitLines(actual);
    for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
        const std::string left = k < a.size() ? a[k] : "<none>";
        const std::string right = k < b.size() ? b[k] : "<none>";
        if (left != right) {
            return "line " + std::to_string(k + 1) + ":\n  expected: " + left + "\n  actual:   " + right;
        }
    }
    return "same lines, different line ends or final line feed";
}

inline bool readFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// What a text-mode file holds for text written to the stream: CR LF line ends on
// Windows, the same bytes elsewhere.
inline std::string asTextFile(const std::string& text) {
#if defined(_WIN32)
    std::string result;
    for (char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
#else
    return text;
#endif
}

}  // namespace qelv::test
