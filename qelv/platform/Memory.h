// Memory advice that differs between systems.
#pragma once

#include <cstddef>

namespace qelv::platform {

// Asks the system to back a large, not yet touched buffer with large pages (2 MiB on
// x86-64 Linux) where it offers them on request: a picture's planes and label arrays
// are written once from end to end, and one fault per 2 MiB instead of per 4 KiB saves
// a fifth of a large picture's run. Contents and size are unchanged; buffers under a
// few MiB and systems without such advice are left alone.
void adviseLargePages(void* data, std::size_t bytes);

}  // namespace qelv::platform
