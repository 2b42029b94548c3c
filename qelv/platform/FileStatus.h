// Why a file cannot be read, in the terms a refusal gives: missing, a folder, not
// permitted, empty.
#pragma once

#include <cstdint>
#include <string>

namespace qelv::platform {

struct FileStatus {
    enum Kind { Readable, NotFound, IsFolder, PermissionDenied, Empty, OtherError } kind = OtherError;
    std::uint64_t size = 0;   // bytes, for a readable file
    std::string systemText;   // the system's error text for OtherError
};

// Examines path as a picture input: it must exist, be no folder, open for reading and
// hold at least one byte.
FileStatus examineFile(const char* path);

}  // namespace qelv::platform
