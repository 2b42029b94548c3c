// One picture's report as a single-line JSON object, for scripts (--json).
#pragma once

#include <string>

#include "PictureConversion.h"

namespace qelv::cli {

// {"input":…,"outputs":[…],"width":…,"height":…,"pixels":…,"grown_regions":…,"regions":…,"surfaces":…,
//  "seconds":{"open":…,"segmentation":…,"vectorization":…,"export":…,"total":…},
//  "status":"ok"|"failed"|"cancelled","errors":[…]}; counts not reached are null.
std::string jsonReport(const PictureReport& report);

// A JSON string literal. Well-formed UTF-8 passes through (file names stay readable),
// control characters become \u escapes, and each byte that is not part of well-formed
// UTF-8 becomes \udcXX, XX its value (the convention of Python's surrogateescape), so
// that a line is valid JSON for any file name and the name's bytes can be recovered.
std::string jsonString(const std::string& text);

}  // namespace qelv::cli
