// One picture's report as a single-line JSON object, for scripts (--json).
#pragma once

#include <string>

#include "PictureConversion.h"

namespace qelv::cli {

// {"input":…,"outputs":[…],"width":…,"height":…,"pixels":…,"grown_regions":…,"regions":…,"surfaces":…,
//  "seconds":{"open":…,"segmentation":…,"vectorization":…,"export":…,"total":…},
//  "status":"ok"|"failed"|"cancelled","errors":[…]}; counts not reached are null.
std::string jsonReport(const PictureReport& report);

// A JSON string literal; bytes from 0x80 up pass through (file names in UTF-8 stay
// readable), control characters become \u escapes.
std::string jsonString(const std::string& text);

}  // namespace qelv::cli
