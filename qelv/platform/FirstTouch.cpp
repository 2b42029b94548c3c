#include "qelv/platform/FirstTouch.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "qelv/core/Parallel.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qelv::platform {

namespace {

constexpr std::size_t kCancelBlock = std::size_t{1} << 20;
constexpr std::uintptr_t kSmallPage = 4096;

std::uintptr_t alignUp(std::uintptr_t value, std::uintptr_t to) { return (value + to - 1) & ~(to - 1); }
std::uintptr_t alignDown(std::uintptr_t value, std::uintptr_t to) { return value & ~(to - 1); }

// Piece k of [start, end) cut at the multiples of kTouchPiece: [pieceStart(k), pieceStart(k + 1)).
std::size_t pieceCount(std::uintptr_t start, std::uintptr_t end) {
    if (end <= start) return 0;
    return (alignUp(end, kTouchPiece) - alignDown(start, kTouchPiece)) / kTouchPiece;
}
std::uintptr_t pieceStart(std::uintptr_t start, std::uintptr_t end, std::size_t k) {
    if (k == 0) return start;
    return std::min(end, alignDown(start, kTouchPiece) + k * kTouchPiece);
}

// Maps [first, end) (whole small pages) for writing without writing it; false where the
// system cannot.
bool populate(std::uintptr_t first, std::uintptr_t end) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)first;
    (void)end;
    return false;
#endif
}

}  // namespace

std::int32_t touchThreads(std::int32_t requested, std::size_t bytes) {
    const auto pieces = static_cast<std::int64_t>(bytes / kTouchPiece);
    return stageThreads(requested, pieces, 2);
}

bool zeroInParallel(void* data, std::size_t bytes, std::int32_t threads, const std::atomic<std::uint8_t>* cancel) {
    if (data == nullptr || bytes == 0) return true;
    auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0; };
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = start + bytes;
    // Each part zeroes its bytes in blocks, reading the flag before every block that
    // starts past the buffer's first block: a buffer of one block is zeroed whole.
    auto zero = [&](std::uintptr_t from, std::uintptr_t to) {
        for (std::uintptr_t block = from; block < to; block += kCancelBlock) {
            if (block - start >= kCancelBlock && cancelled()) return false;
            const std::uintptr_t blockEnd = std::min<std::uintptr_t>(to, block + kCancelBlock);
            std::memset(reinterpret_cast<void*>(block), 0, blockEnd - block);
        }
        return true;
    };
    const std::size_t pieces = pieceCount(start, end);
    const auto parts = static_cast<std::int32_t>(std::clamp<std::int64_t>(threads, 1, static_cast<std::int64_t>(pieces)));
    if (parts <= 1) return zero(start, end);
    std::atomic<bool> stopped{false};
    runParts(parts, [&](std::int32_t k) {
        const std::size_t firstPiece = pieces * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts);
        const std::size_t lastPiece = pieces * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(parts);
        if (!zero(pieceStart(start, end, firstPiece), pieceStart(start, end, lastPiece)))
            stopped.store(true, std::memory_order_relaxed);
    });
    return !stopped.load(std::memory_order_relaxed);
}

void BackgroundPrefault::add(void* data, std::size_t bytes) {
    if (data == nullptr || bytes == 0 || !helpers_.empty()) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // The small pages the buffer lies in: mapping leaves every byte as it is, so the parts
    // of its first and last pages that belong to other memory come to no harm.
    ranges_.push_back({alignDown(start, kSmallPage), alignUp(start + bytes, kSmallPage)});
    pieces_ = std::max(pieces_, pieceCount(ranges_.back().first, ranges_.back().end));
}

void BackgroundPrefault::start(std::int32_t threads) {
    if (threads < 2 || ranges_.empty() || !helpers_.empty()) return;
    // A conversion that shares a pool runs beside others, which keep the processors busy:
    // mapping ahead would hold the process's address-space lock and stall their page
    // faults, for no idle processor to gain.
    if (currentPool() != nullptr) return;
    const auto helpers = static_cast<std::size_t>(threads - 1);
    try {
        for (std::size_t k = 0; k < helpers; ++k) helpers_.emplace_back([this] { help(); });
    } catch (const std::exception&) {
        // Fewer helpers, or none (no thread or no memory for one): the caller's writes
        // map what is left.
    }
}

BackgroundPrefault::~BackgroundPrefault() {
    stop_.store(true, std::memory_order_relaxed);
    finish();
}

void BackgroundPrefault::finish() {
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
}

// Piece k of every buffer in turn, k from 0 up: the buffers are filled side by side
// from their fronts (the colour planes of one row).
void BackgroundPrefault::help() {
    const std::size_t total = pieces_ * ranges_.size();
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= total) return;
        const Range& range = ranges_[i % ranges_.size()];
        const std::size_t piece = i / ranges_.size();
        if (piece >= pieceCount(range.first, range.end)) continue;
        const std::uintptr_t from = pieceStart(range.first, range.end, piece);
        const std::uintptr_t to = pieceStart(range.first, range.end, piece + 1);
        if (!populate(from, to)) {
            // Not offered here (an older system): the caller's writes do it.
            stop_.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

}  // namespace qelv::platform
