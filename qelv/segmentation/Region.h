// One region of the segmentation: its pixel count, its mean colour and the labels of the
// regions that touch it.
#pragma once

#include <cstdint>
#include <vector>

namespace qelv {

struct Region {
    // Touching regions in order of first contact. While regions merge, the list may
    // still hold labels of regions that have been absorbed since: the Segmenter skips
    // them (they count as removed) and compacts the list when they pile up, so the
    // live labels keep exactly their order.
    std::vector<std::uint16_t> neighbors;
    std::uint32_t area = 0;  // pixels
    std::uint8_t blue = 0;   // mean colour, rounded to the nearest value, halves upward
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    // Entries of neighbors known to name absorbed regions (a hint for compaction).
    std::uint32_t staleNeighbors = 0;

    // Takes over the other region's pixels: area-weighted mean colour, summed area.
    // Logged as a "Region::mergeWith" bracket.
    void mergeWith(const Region& other);

    // Squared distance between the two mean colours, 0..195075.
    static std::uint32_t colorDistance(const Region& a, const Region& b);
};

}  // namespace qelv
