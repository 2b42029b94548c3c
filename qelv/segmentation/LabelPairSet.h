// A set of unordered pairs of region labels: which regions touch, answered in constant
// time beside the ordered neighbour lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "qelv/platform/Memory.h"
#include "qelv/segmentation/Label.h"

namespace qelv {

class LabelPairSet {
public:
    LabelPairSet() = default;
    LabelPairSet(const LabelPairSet&) = delete;
    LabelPairSet& operator=(const LabelPairSet&) = delete;
    LabelPairSet(LabelPairSet&& other) noexcept { swap(other); }
    LabelPairSet& operator=(LabelPairSet&& other) noexcept {
        LabelPairSet taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~LabelPairSet() { platform::releaseZeroed(slots_, size_ * sizeof(std::uint64_t)); }

    void clear() {
        LabelPairSet empty;
        empty.slots_ = zeroedSlots(kInitialSlots);
        empty.size_ = kInitialSlots;
        swap(empty);
    }

    // Adds the pair {a, b} (a != b, both non-zero); false when it was there already.
    bool insert(Label a, Label b) {
        if (slots_ == nullptr) clear();
        const std::uint64_t key = keyOf(a, b);
        std::size_t slot = find(key);
        if (slots_[slot] == key) return false;
        slots_[slot] = key;
        if (++used_ * 2 > size_) grow();
        return true;
    }

    bool contains(Label a, Label b) const {
        return slots_ != nullptr && slots_[find(keyOf(a, b))] == keyOf(a, b);
    }

    std::size_t size() const { return used_; }
    // Bytes held by the table.
    std::size_t bytes() const { return size_ * sizeof(std::uint64_t); }

private:
    static constexpr std::size_t kInitialSlots = 1024;  // a power of two

    // Smaller label in the high half: never 0 because labels start at 1.
    static std::uint64_t keyOf(Label a, Label b) {
        return a < b ? std::uint64_t{a} << 32 | b : std::uint64_t{b} << 32 | a;
    }

    // Open addressing with linear probing; returns the slot holding key or the empty
    // slot where it belongs. The table is at most half full, so a free slot exists.
    std::size_t find(std::uint64_t key) const {
        const std::size_t mask = size_ - 1;
        std::size_t slot = static_cast<std::size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask;
        return slot;
    }

    // The table lives for one stage, often on a helper thread, and may reach tens of
    // megabytes: its own zeroed memory, given back when it is replaced or the set ends.
    static std::uint64_t* zeroedSlots(std::size_t count) {
        void* data = platform::allocateZeroed(count * sizeof(std::uint64_t));
        if (data == nullptr) throw std::bad_alloc();
        return static_cast<std::uint64_t*>(data);
    }

    void swap(LabelPairSet& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(size_, other.size_);
        std::swap(used_, other.used_);
    }

    void grow() {
        LabelPairSet larger;
        larger.slots_ = zeroedSlots(size_ * 2);
        larger.size_ = size_ * 2;
        larger.used_ = used_;
        for (std::size_t k = 0; k < size_; ++k)
            if (slots_[k] != 0) larger.slots_[larger.find(slots_[k])] = slots_[k];
        swap(larger);
    }

    std::uint64_t* slots_ = nullptr;  // size_ slots, 0 marks an empty one
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

}  // namespace qelv
