// One region of the segmentation: its pixel count, its mean colour and the labels of the
// regions that touch it.
#pragma once

#include <cstdint>
#include <vector>

#include "qelv/segmentation/Label.h"

namespace qelv {

// One entry of a neighbour list. The list's order is the order of the keys; see Segmenter.
struct NeighborEntry {
    std::int64_t key;
    Label label;
};

struct Region {
    // Touching regions, ordered by first contact. While regions merge the entries are
    // kept lazily: an entry may name a region absorbed since, standing for the region
    // that finally holds it, and a region may appear more than once; the Segmenter
    // resolves them (SegmenterProbe::neighbors shows the plain list).
    std::vector<NeighborEntry> neighbors;
    std::uint32_t area = 0;  // pixels
    std::uint8_t blue = 0;   // mean colour, rounded to the nearest value, halves upward
    std::uint8_t green = 0;
    std::uint8_t red = 0;

    // Takes over the other region's pixels: area-weighted mean colour, summed area.
    // The Segmenter logs it as a "Region::mergeWith" bracket.
    void mergeWith(const Region& other);

    // Squared distance between the two mean colours, 0..195075.
    static std::uint32_t colorDistance(const Region& a, const Region& b);
};

}  // namespace qelv
