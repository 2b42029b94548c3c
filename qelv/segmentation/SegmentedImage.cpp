#include "qelv/segmentation/SegmentedImage.h"

#include <algorithm>

namespace qelv {

SegmentedImage::SegmentedImage(std::int32_t width, std::int32_t height, std::int32_t regionCount)
    // Allocated without being written: until setLabels fills it, or adoptLabels replaces
    // it, the array takes no resident memory.
    : labels_(new Label[static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0)]),
      width_(width),
      height_(height),
      regionCount_(regionCount),
      colors_(new std::uint32_t[static_cast<std::size_t>(std::max(regionCount, 0)) + 1]) {}

void SegmentedImage::setLabels(const Label* labels) {
    std::copy_n(labels, static_cast<std::size_t>(width_) * height_, labels_.get());
}

}  // namespace qelv
