// The working memory of one whole conversion (segmentation, contours, fitting), estimated
// from the counts that decide it, so that a run can be refused before it takes memory.
#pragma once

#include <cstdint>

namespace qelv {

struct ConversionMemory {
    // Per pixel: the three colour planes, the label array (handed on to the segmented
    // image), and the contour points of the region boundaries.
    static constexpr std::uint64_t kBytesPerPixel = 16;
    // Per grown region: its record, merge links and marks, and the surface, contours and
    // fitted segments it leads to (measured on noise, where each region is one pixel).
    static constexpr std::uint64_t kBytesPerRegion = 160;
    // Per neighbour-list entry (two per touching pair) and its share of the pair set.
    static constexpr std::uint64_t kBytesPerNeighborEntry = 32;

    static std::uint64_t estimate(std::uint64_t pixels, std::uint64_t regions, std::uint64_t neighborEntries) {
        return pixels * kBytesPerPixel + regions * kBytesPerRegion + neighborEntries * kBytesPerNeighborEntry;
    }
};

}  // namespace qelv
