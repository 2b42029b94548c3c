// A set of unordered pairs of region labels: which regions touch, answered in constant
// time beside the ordered neighbour lists.
#pragma once

#include <cstdint>
#include <vector>

namespace qelv {

class LabelPairSet {
public:
    void clear() {
        slots_.assign(kInitialSlots, 0);
        used_ = 0;
    }

    // Adds the pair {a, b} (a != b, both non-zero); false when it was there already.
    bool insert(std::uint16_t a, std::uint16_t b) {
        if (slots_.empty()) clear();
        const std::uint32_t key = keyOf(a, b);
        std::size_t slot = find(key);
        if (slots_[slot] == key) return false;
        slots_[slot] = key;
        if (++used_ * 2 > slots_.size()) grow();
        return true;
    }

    bool contains(std::uint16_t a, std::uint16_t b) const {
        return !slots_.empty() && slots_[find(keyOf(a, b))] == keyOf(a, b);
    }

    std::size_t size() const { return used_; }

private:
    static constexpr std::size_t kInitialSlots = 1024;  // a power of two

    // Smaller label in the high half: never 0 because labels start at 1.
    static std::uint32_t keyOf(std::uint16_t a, std::uint16_t b) {
        return a < b ? std::uint32_t{a} << 16 | b : std::uint32_t{b} << 16 | a;
    }

    // Open addressing with linear probing; returns the slot holding key or the empty
    // slot where it belongs. The table is at most half full, so a free slot exists.
    std::size_t find(std::uint32_t key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask;
        return slot;
    }

    void grow() {
        std::vector<std::uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (std::uint32_t key : old)
            if (key != 0) slots_[find(key)] = key;
    }

    std::vector<std::uint32_t> slots_;  // 0 marks an empty slot
    std::size_t used_ = 0;
};

}  // namespace qelv
