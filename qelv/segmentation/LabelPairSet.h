// A set of unordered pairs of region labels: which regions touch, answered in constant
// time beside the ordered neighbour lists.
#pragma once

#include <cstdint>
#include <vector>

#include "qelv/platform/Memory.h"
#include "qelv/segmentation/Label.h"

namespace qelv {

class LabelPairSet {
public:
    void clear() {
        slots_.assign(kInitialSlots, 0);
        used_ = 0;
    }

    // Adds the pair {a, b} (a != b, both non-zero); false when it was there already.
    bool insert(Label a, Label b) {
        if (slots_.empty()) clear();
        const std::uint64_t key = keyOf(a, b);
        std::size_t slot = find(key);
        if (slots_[slot] == key) return false;
        slots_[slot] = key;
        if (++used_ * 2 > slots_.size()) grow();
        return true;
    }

    bool contains(Label a, Label b) const {
        return !slots_.empty() && slots_[find(keyOf(a, b))] == keyOf(a, b);
    }

    std::size_t size() const { return used_; }
    // Bytes held by the table.
    std::size_t bytes() const { return slots_.size() * sizeof(std::uint64_t); }

private:
    static constexpr std::size_t kInitialSlots = 1024;  // a power of two

    // Smaller label in the high half: never 0 because labels start at 1.
    static std::uint64_t keyOf(Label a, Label b) {
        return a < b ? std::uint64_t{a} << 32 | b : std::uint64_t{b} << 32 | a;
    }

    // Open addressing with linear probing; returns the slot holding key or the empty
    // slot where it belongs. The table is at most half full, so a free slot exists.
    std::size_t find(std::uint64_t key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask;
        return slot;
    }

    // The table lives for one stage, often on a helper thread, and may reach tens of
    // megabytes: memory of its own, given back when it is replaced or the set ends.
    using Slots = std::vector<std::uint64_t, platform::StageAllocator<std::uint64_t>>;

    void grow() {
        Slots old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (std::uint64_t key : old)
            if (key != 0) slots_[find(key)] = key;
    }

    Slots slots_;  // 0 marks an empty slot
    std::size_t used_ = 0;
};

}  // namespace qelv
