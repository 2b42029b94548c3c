// Paths an export cannot write, made in the current (per-test) directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qelv::test {

struct UnwritableTarget {
    std::string name;
    std::string path;    // the export's target
    std::string folder;  // where leftovers would appear ("" when there is no such folder)
};

// A missing folder, and a folder the process may not write. Root may write any folder
// whatever its mode bits, so there the second case is a path below a regular file (not
// a folder at all) and a file in /proc, which nobody can create.
inline std::vector<UnwritableTarget> unwritableTargets() {
    namespace fs = std::filesystem;
    std::vector<UnwritableTarget> targets;
    targets.push_back({"missing_folder", "no-such-folder/out", ""});
#if !defined(_WIN32)
    if (geteuid() == 0) {
        std::ofstream("plain-file") << "not a folder\n";
        targets.push_back({"below_regular_file", "plain-file/out", ""});
        targets.push_back({"proc", "/proc/qelv-export-test-out", ""});
    } else {
        fs::create_directory("read-only");
        chmod("read-only", 0555);
        targets.push_back({"read_only_folder", "read-only/out", "read-only"});
    }
#endif
    return targets;
}

inline std::size_t entryCount(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

}  // namespace qelv::test
