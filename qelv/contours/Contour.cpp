#include "qelv/contours/Contour.h"

namespace qelv {

std::int32_t Contour::copyPoints(std::int32_t* xs, std::int32_t* ys) const {
    for (std::size_t k = 0; k < points_.size(); ++k) {
        xs[k] = points_[k].x;
        ys[k] = points_[k].y;
    }
    return pointCount();
}

// ---------------------------------------------------------------------------------
// Look-up index of the list.
//
// A stored contour s matches a new chain n when
//   forward:  first(n) = first(s), second(n) = second(s),     last(n) = last(s)
//   reversed: first(n) = last(s),  second(n) = beforeLast(s), last(n) = first(s).
// Both conditions compare the triple (first, second, last) of n with one triple of s,
// so every stored contour is entered under two keys: (first, second, last) marked
// forward and (last, beforeLast, first) marked reversed. A key keeps only its earliest
// entry, and the forward key of a contour goes in before its reversed key, which gives
// exactly the answer of a scan in list order that tests forward before reversed.
// Open addressing with linear probing over a power-of-two table, at most half full.
// ---------------------------------------------------------------------------------
struct ContourList::Index {
    struct Key {
        GridPoint first;
        GridPoint second;
        GridPoint last;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Slot {
        Key key;
        std::uint32_t entry;  // position << 1 | forward; 0 marks an empty slot
    };

    std::vector<Slot> slots = std::vector<Slot>(64);
    std::size_t used = 0;

    static std::uint64_t hash(const Key& key) {
        auto pack = [](const GridPoint& p) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x)) << 32 | static_cast<std::uint32_t>(p.y);
        };
        std::uint64_t h = pack(key.first) * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 29) ^ pack(key.second)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 31) ^ pack(key.last)) * 0x94D049BB133111EBull;
        return h ^ (h >> 32);
    }

    std::size_t slotOf(const Key& key) const {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = hash(key) & mask;
        while (slots[i].entry != 0 && !(slots[i].key == key)) i = (i + 1) & mask;
        return i;
    }

    std::uint32_t lookup(const Key& key) const { return slots[slotOf(key)].entry; }

    // Keeps an existing entry: the earlier contour wins.
    void insert(const Key& key, std::uint32_t entry) {
        std::size_t i = slotOf(key);
        if (slots[i].entry != 0) return;
        slots[i] = Slot{key, entry};
        if (++used * 2 > slots.size()) grow();
    }

    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot& slot : old)
            if (slot.entry != 0) slots[slotOf(slot.key)] = slot;
    }
};

ContourList::ContourList() : index_(std::make_unique<Index>()) {}
ContourList::~ContourList() = default;

std::uint32_t ContourList::find(const Contour& contour, std::uint8_t& forward) const {
    forward = 1;
    // A chain of fewer than two points names no crack and matches nothing.
    if (contour.pointCount() < 2) return 0;
    return find(contour.first(), contour.second(), contour.last(), forward);
}

std::uint32_t ContourList::find(GridPoint first, GridPoint second, GridPoint last, std::uint8_t& forward) const {
    forward = 1;
    const std::uint32_t entry = index_->lookup(Index::Key{first, second, last});
    if (entry == 0) return 0;
    forward = static_cast<std::uint8_t>(entry & 1u);
    return entry >> 1;
}

std::uint32_t ContourList::append(std::unique_ptr<Contour> contour) {
    const Contour& stored = *contour;
    contours_.push_back(std::move(contour));
    const auto position = static_cast<std::uint32_t>(contours_.size());
    if (stored.pointCount() >= 2) {
        index_->insert(Index::Key{stored.first(), stored.second(), stored.last()}, position << 1 | 1u);
        index_->insert(Index::Key{stored.last(), stored.beforeLast(), stored.first()}, position << 1);
    }
    return position;
}

}  // namespace qelv
