// Memory advice that differs between systems.
#pragma once

#include <cstddef>
#include <new>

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

// Zero-filled memory for a large table that lives for one stage, given back to the system
// as soon as it is released. From kOwnMappingBytes on it is a mapping of its own (Linux);
// smaller ones, and every one on other systems, come from calloc. The C library's
// allocator would keep a freed block of a few megabytes in the heap of the thread that
// freed it (and, once it has seen larger blocks go, no longer maps such blocks apart):
// the tables of the threaded stages then stay resident in a dozen heaps after the stage.
// Null when no memory can be had. Release with the byte count it was asked for.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{1} << 20;
void* allocateZeroed(std::size_t bytes);
void releaseZeroed(void* data, std::size_t bytes);

// The same memory for a standard container of one stage (std::vector<T, StageAllocator<T>>).
template <typename T>
struct StageAllocator {
    using value_type = T;
    StageAllocator() = default;
    template <typename U>
    StageAllocator(const StageAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        void* data = allocateZeroed(n * sizeof(T));
        if (data == nullptr) throw std::bad_alloc();
        return static_cast<T*>(data);
    }
    void deallocate(T* data, std::size_t n) noexcept { releaseZeroed(data, n * sizeof(T)); }
    template <typename U>
    bool operator==(const StageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace qelv::platform
