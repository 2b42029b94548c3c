// The width and height of a picture file, read from its header for the JSON report.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qelv::cli {

// (width, height) as FreeImage reads the file's header, or nothing when it cannot.
// The library's interface reports only the byte count of an opened picture.
std::optional<std::pair<int, int>> readPictureSize(const std::string& path);

struct PictureReport;  // PictureConversion.h
// Fills the report's width and height from the input's header when they agree with
// the pixel count the library reported; only the JSON report needs them.
void addPictureSize(PictureReport& report);

}  // namespace qelv::cli
