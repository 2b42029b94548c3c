// Small file helpers shared by the foundation tests.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qelv::test {

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) {
#if defined(_WIN32)
        // Written in text mode: on Windows each line ends in carriage return, line feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        else line += " [no carriage return]";
#endif
        lines.push_back(line);
    }
    return lines;
}

// The trace log of this process, without its banner line.
inline std::vector<std::string> traceLines() {
    auto lines = readLines("qelvlogs.txt");
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const auto& line : lines)
        if (line == wanted) return true;
    return false;
}

}  // namespace qelv::test
