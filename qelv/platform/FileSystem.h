// The few file-system calls that differ between POSIX and Windows: a fresh file beside
// a target, a rename that replaces the target, and removal.
#pragma once

#include <string>

namespace qelv::platform {

// Creates a new, empty file with a unique name in the folder of targetPath (the part
// before its last separator, or the current folder) and returns its name; returns an
// empty string when no such file can be created there.
std::string createSiblingTemporary(const std::string& targetPath);

// Renames from to to, replacing an existing file named to; false when it fails (from is
// left in place then).
bool replaceFile(const std::string& from, const std::string& to);

// True when path names an existing device, pipe or socket (after following symbolic
// links): such a target is written in place, since renaming a file over it would
// replace the device node (/dev/full, /dev/stdout...) with a regular file.
bool isSpecialFile(const std::string& path);

// Deletes a file; false when it does not exist or cannot be deleted.
bool removeFile(const std::string& path);

}  // namespace qelv::platform
