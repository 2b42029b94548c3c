// Assembly of a surface's closed outline from the fitted contours it refers to.
#pragma once

#include <cstdint>
#include <memory>

#include "qelv/export/SurfaceOutline.h"

namespace qelv {

class VectorImage;

// The closed outline of surface i of image (0 <= i < image.surfaceCount()), owned by
// the caller. A reference that names no fitted contour is skipped.
// Holes, when the surface has any, follow as further loops.
std::unique_ptr<SurfaceOutline> buildOutline(const VectorImage& image, std::int32_t i);

// True when some contour of surface i lies along transparent pixels.
bool facesTransparency(const VectorImage& image, std::int32_t i);

// What the sealing underlay strokes of an outline: its loops, with every segment that
// faces transparency left out (a stroke there would tint the transparent pixels). A
// loop without such segments stays closed; the rest of one with them become open lines.
// No loop at all when every segment faces transparency.
SurfaceOutline sealOutline(const SurfaceOutline& outline);

}  // namespace qelv
