#include "qelv/platform/Memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>

#include <climits>
#endif

namespace qelv::platform {

void adviseLargePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    if (data == nullptr || bytes < 2 * kLargePage) return;
    // Only the whole large pages inside the buffer: the advice must not reach memory
    // around it that belongs to other allocations.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
    if (end <= first) return;
    // Advice only: a refusal (large pages switched off) leaves ordinary pages.
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

bool keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // The allocator's largest mapping threshold: half the size of a thread's heap, 32 MiB
    // where long has 64 bits, 16 MiB where it has 32.
    constexpr int kMappedFrom = static_cast<int>(4 * 1024 * 1024 * sizeof(long));
    constexpr int kThreadHeapBytes = 2 * kMappedFrom;
    // Both settings also stop the allocator from moving its thresholds by itself.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, kMappedFrom) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
    // The heaps grow in steps of a thread's whole heap (which is then made writable at
    // once as it is created), not a little at every growth: each growth changes the
    // process's mappings, which stalls the other threads' page faults meanwhile. Address
    // space only: a page takes memory when it is first written, as before.
    const bool padded = mallopt(M_TOP_PAD, kThreadHeapBytes) == 1;
    return mapped && trimmed && padded;
#else
    return false;
#endif
}

void* allocateZeroed(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kOwnMappingBytes) {
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return data == MAP_FAILED ? nullptr : data;
    }
#endif
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void releaseZeroed(void* data, std::size_t bytes) {
    if (data == nullptr) return;
#if defined(__linux__)
    if (bytes >= kOwnMappingBytes) {
        (void)munmap(data, bytes);
        return;
    }
#else
    (void)bytes;
#endif
    std::free(data);
}

}  // namespace qelv::platform
