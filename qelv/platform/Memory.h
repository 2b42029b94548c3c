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

// For a program that runs many conversions one after another on several threads (the
// qelv command's batch), never for the library itself (a library leaves its host's
// allocator alone): asks the C library's allocator to keep the memory conversions free
// for the next ones instead of returning it to the system after each use. Blocks up to
// 32 MiB come from the allocator's heaps rather than a mapping of their own, and a heap
// is not shrunk when its top becomes free. Returning and re-mapping costs every
// conversion fresh zeroed pages and, in a process of several threads, a flush of every
// processor's address cache; kept, the process holds the largest amount its conversions
// had allocated at one time (per heap) until it exits. Blocks larger than 32 MiB are
// still returned at once. Call it before the first conversion; no effect where the
// allocator offers no such settings. Returns whether the settings were taken.
bool keepFreedMemoryForReuse();

// Hands the free memory the allocator keeps back to the system, in every heap of the
// process. For a converting thread of such a program that has no conversion left while
// others still run: the pages it frees then are off the batch's last stretch, where
// the system would otherwise free them one after another when the process exits (some
// 30 ms for a few hundred MB). No effect where the allocator offers no such call.
void releaseFreeMemory();

}  // namespace qelv::platform
