// The region label of one pixel, shared by segmentation, the segmented image and the
// contour extractor. 0 means "no region"; regions are numbered from 1.
#pragma once

#include <cstdint>

namespace qelv {

// 32 bits: a picture of the largest accepted size (Image::kMaxPixels, about 715 million
// pixels) can hold one region per pixel.
using Label = std::uint32_t;

// The one label of every transparent pixel (alpha kept, below the threshold): no region,
// no surface, never merged; above any region count, so tables indexed by region skip it.
constexpr Label kTransparentLabel = UINT32_MAX;

}  // namespace qelv
