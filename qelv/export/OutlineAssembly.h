// Assembly of a surface's closed outline from the fitted contours it refers to.
#pragma once

#include <cstdint>
#include <memory>

namespace qelv {

class SurfaceOutline;
class VectorImage;

// The closed outline of surface i of image (0 <= i < image.surfaceCount()), owned by
// the caller. A reference that names no fitted contour is skipped.
std::unique_ptr<SurfaceOutline> buildOutline(const VectorImage& image, std::int32_t i);

}  // namespace qelv
