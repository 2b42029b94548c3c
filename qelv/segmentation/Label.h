// The region label of one pixel, shared by segmentation, the segmented image and the
// contour extractor. 0 means "no region"; regions are numbered from 1.
#pragma once

#include <cstdint>

namespace qelv {

// 32 bits: a picture of the largest accepted size (Image::kMaxPixels, about 715 million
// pixels) can hold one region per pixel.
using Label = std::uint32_t;

}  // namespace qelv
