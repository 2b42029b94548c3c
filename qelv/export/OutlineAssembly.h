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

// Whether a sealed file has seams to seal: false for a picture with transparency whose
// areas share no contour (each lies alone on transparent ground), whose sealed files are
// then written as exact ones. True for every picture without transparency.
bool sealsSeams(const VectorImage& image);

// The boundary of everything the areas paint, as closed loops: the contours that one
// area alone refers to (along transparency and along the picture's edge), each in that
// area's direction of travel, so a nonzero fill of the loops covers exactly the areas'
// union. The sealed files of pictures with transparency clip their underlay to it.
SurfaceOutline opaqueBoundary(const VectorImage& image);

}  // namespace qelv
