// The storage of the neighbour lists while regions merge: blocks of entries handed out in
// spans of power-of-two sizes, with the spans given back kept per size for reuse, so that
// a merge that grows or drops a list costs no trip to the system allocator.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qelv/segmentation/Region.h"

namespace qelv {

class NeighborPool {
public:
    // Drops every block; spans handed out before are invalid.
    void clear() {
        blocks_.clear();
        for (auto& spans : free_) std::vector<NeighborEntry*>().swap(spans);
        next_ = nullptr;
        room_ = 0;
    }

    // One block of `entries` to carve the first lists from in order (consecutive memory).
    void reserve(std::size_t entries) {
        if (entries > room_) newBlock(entries);
    }

    // A span of `capacity` entries, a power of two (0 gives none).
    NeighborEntry* allocate(std::uint32_t capacity) {
        if (capacity == 0) return nullptr;
        std::vector<NeighborEntry*>& spans = free_[sizeClass(capacity)];
        if (!spans.empty()) {
            NeighborEntry* span = spans.back();
            spans.pop_back();
            return span;
        }
        if (capacity > room_) newBlock(std::max<std::size_t>(capacity, kBlockEntries));
        NeighborEntry* span = next_;
        next_ += capacity;
        room_ -= capacity;
        return span;
    }

    // Gives back a span that allocate handed out with this capacity.
    void release(NeighborEntry* span, std::uint32_t capacity) {
        if (span != nullptr) free_[sizeClass(capacity)].push_back(span);
    }

private:
    // Entries per block after the first: 1 MiB, small beside the lists of a picture
    // that merges enough to need them.
    static constexpr std::size_t kBlockEntries = std::size_t{1} << 16;

    static std::size_t sizeClass(std::uint32_t capacity) { return static_cast<std::size_t>(std::countr_zero(capacity)); }

    // What remains of the current block is left unused.
    void newBlock(std::size_t entries) {
        blocks_.push_back(std::make_unique_for_overwrite<NeighborEntry[]>(entries));
        next_ = blocks_.back().get();
        room_ = entries;
    }

    std::vector<std::unique_ptr<NeighborEntry[]>> blocks_;
    NeighborEntry* next_ = nullptr;  // the unused rest of the newest block
    std::size_t room_ = 0;
    std::array<std::vector<NeighborEntry*>, 33> free_;  // spans given back, per power of two
};

}  // namespace qelv
