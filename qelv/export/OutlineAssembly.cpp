#include "qelv/export/OutlineAssembly.h"

#include "qelv/contours/Surface.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// The fitted contour behind a 1-based surface reference, or null when the reference
// names no entry (a reference into a list that was never fitted this far).
const FittedContour* fittedAt(const VectorImage& image, std::uint32_t position) {
    if (position < 1 || position > static_cast<std::uint32_t>(image.contourCount())) return nullptr;
    return &image.fittedContour(static_cast<std::int32_t>(position - 1));
}

// Straight exactly when P1 equals P0, compared bit for bit as the fitting stores it.
bool isCurve(const BezierSegment& segment) { return !(segment.p0 == segment.p1); }

}  // namespace

std::unique_ptr<SurfaceOutline> buildOutline(const VectorImage& image, std::int32_t i) {
    const Surface& surface = image.surfaceAt(i);
    auto outline = std::make_unique<SurfaceOutline>();
    outline->setColor(surface.color());
    const std::int32_t n = surface.contourCount();

    // The start is where the first reference begins in the direction of travel. An
    // empty first entry (fitting cancelled before it) leaves the start at (0, 0).
    if (n >= 1) {
        const FittedContour* first = fittedAt(image, surface.contourAt(0));
        if (first != nullptr && !first->segments.empty()) {
            const FloatPoint start = surface.isForward(0) ? first->segments.front().p0 : first->segments.back().p3;
            outline->setStart(start.x, start.y);
        }
    }

    for (std::int32_t r = 0; r < n; ++r) {
        const FittedContour* fitted = fittedAt(image, surface.contourAt(r));
        if (fitted == nullptr) continue;
        const auto& segments = fitted->segments;
        const auto m = static_cast<std::int32_t>(segments.size());
        if (surface.isForward(r)) {
            for (std::int32_t j = 0; j < m; ++j) {
                const BezierSegment& s = segments[j];
                OutlineSegment piece;
                if (isCurve(s)) {
                    piece.appendPoint(s.p1.x, s.p1.y);
                    piece.appendPoint(s.p2.x, s.p2.y);
                }
                piece.appendPoint(s.p3.x, s.p3.y);
                outline->appendSegment(piece);
            }
        } else {
            // Travelled backwards the control points swap and the curve ends at P0.
            for (std::int32_t j = m - 1; j >= 0; --j) {
                const BezierSegment& s = segments[j];
                OutlineSegment piece;
                if (isCurve(s)) {
                    piece.appendPoint(s.p2.x, s.p2.y);
                    piece.appendPoint(s.p1.x, s.p1.y);
                }
                piece.appendPoint(s.p0.x, s.p0.y);
                outline->appendSegment(piece);
            }
        }
    }
    return outline;
}

}  // namespace qelv
