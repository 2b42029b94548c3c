// One region of the segmentation (its pixel count and mean colour), and the neighbour
// lists that record which regions touch it.
#pragma once

#include <cstdint>

#include "qelv/segmentation/Label.h"

namespace qelv {

// One entry of a neighbour list. The list's order is the order of the keys; see Segmenter.
struct NeighborEntry {
    std::int64_t key;
    Label label;
};

// The neighbours of a region: a span of entries in the Segmenter's NeighborPool. Touching
// regions, ordered by first contact; while regions merge the entries are kept lazily: an
// entry may name a region absorbed since, standing for the region that finally holds it,
// and a region may appear more than once; the Segmenter resolves them
// (SegmenterProbe::neighbors shows the plain list).
struct NeighborList {
    NeighborEntry* entries = nullptr;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;  // a power of two, or 0 without storage
};

struct Region {
    std::uint32_t area = 0;  // pixels
    std::uint8_t blue = 0;   // mean colour, rounded to the nearest value, halves upward
    std::uint8_t green = 0;
    std::uint8_t red = 0;

    // Takes over the other region's pixels: area-weighted mean colour, summed area.
    // The Segmenter logs it as a "Region::mergeWith" bracket.
    void mergeWith(const Region& other);

    // Squared distance between the two mean colours, 0..195075.
    static std::uint32_t colorDistance(const Region& a, const Region& b) {
        const std::int32_t db = std::int32_t{a.blue} - b.blue;
        const std::int32_t dg = std::int32_t{a.green} - b.green;
        const std::int32_t dr = std::int32_t{a.red} - b.red;
        return static_cast<std::uint32_t>(db * db + dg * dg + dr * dr);
    }
};

}  // namespace qelv
