#include "qelv/segmentation/Region.h"

namespace qelv {
namespace {

// Area-weighted mean of two channel values, rounded to nearest with halves upward.
// The weighted sum reaches 255 * pixel count, beyond 32 bits on very large pictures.
std::uint8_t weightedMean(std::uint8_t mine, std::uint32_t myArea, std::uint8_t theirs, std::uint32_t theirArea) {
    const std::uint64_t total = std::uint64_t{myArea} + theirArea;
    const std::uint64_t sum = std::uint64_t{theirs} * theirArea + std::uint64_t{mine} * myArea;
    return static_cast<std::uint8_t>((2 * sum + total) / (2 * total));
}

}  // namespace

void Region::mergeWith(const Region& other) {
    if (std::uint64_t{area} + other.area == 0) return;  // two empty placeholders: nothing to weigh
    blue = weightedMean(blue, area, other.blue, other.area);
    green = weightedMean(green, area, other.green, other.area);
    red = weightedMean(red, area, other.red, other.area);
    area += other.area;
}

}  // namespace qelv
