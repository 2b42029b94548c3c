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

    for (std::int32_t l = 0; l < surface.loopCount(); ++l) {
        const std::int32_t begin = surface.loopBegin(l);
        const std::int32_t end = surface.loopEnd(l);
        // The start is where the loop's first reference begins in the direction of
        // travel. An empty first entry (fitting cancelled before it) leaves the outer
        // loop's start at (0, 0).
        FloatPoint start{0.0f, 0.0f};
        if (begin < end) {
            const FittedContour* first = fittedAt(image, surface.contourAt(begin));
            if (first != nullptr && !first->segments.empty())
                start = surface.isForward(begin) ? first->segments.front().p0 : first->segments.back().p3;
        }
        if (l == 0) {
            if (begin < end) outline->setStart(start.x, start.y);
        } else {
            outline->beginLoop(start.x, start.y);
        }

        for (std::int32_t r = begin; r < end; ++r) {
            const FittedContour* fitted = fittedAt(image, surface.contourAt(r));
            if (fitted == nullptr) continue;
            const std::uint8_t marks = surface.facesTransparency(r) ? kFacesTransparency : 0;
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
                    outline->appendSegment(piece, marks);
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
                    outline->appendSegment(piece, marks);
                }
            }
        }
    }
    return outline;
}

bool facesTransparency(const VectorImage& image, std::int32_t i) {
    const Surface& surface = image.surfaceAt(i);
    for (std::int32_t r = 0; r < surface.contourCount(); ++r)
        if (surface.facesTransparency(r)) return true;
    return false;
}

SurfaceOutline sealOutline(const SurfaceOutline& outline) {
    SurfaceOutline seal;
    seal.setColor(outline.color());
    bool started = false;
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        const std::int32_t first = outline.firstSegment(l);
        const std::int32_t end = outline.endSegment(l);
        const auto endPoint = [&](std::int32_t k) {
            if (k < first) return outline.loopStart(l);
            const OutlineSegment& segment = outline.segmentAt(k);
            return segment.pointAt(segment.pointCount() - 1);
        };
        const auto begin = [&](OutlinePoint at, bool closed) {
            if (started) {
                seal.beginLoop(at.x, at.y, closed);
            } else {
                seal.setStart(at.x, at.y);
                if (!closed) seal.openLastLoop();
                started = true;
            }
        };
        // A loop without segments to leave out stays whole and closed.
        const auto leftOut = [&](std::int32_t k) { return outline.facesTransparency(k); };
        std::int32_t facing = -1;
        for (std::int32_t k = first; k < end; ++k)
            if (leftOut(k)) facing = k;
        if (facing < 0) {
            if (first == end) continue;
            begin(outline.loopStart(l), true);
            for (std::int32_t k = first; k < end; ++k) seal.appendSegment(outline.segmentAt(k));
            continue;
        }
        // Otherwise each run of segments between two left out becomes an open line,
        // walked from the segment after the last one left out round the loop.
        const std::int32_t n = end - first;
        bool inRun = false;
        for (std::int32_t step = 1; step <= n; ++step) {
            const std::int32_t k = first + (facing - first + step) % n;
            if (leftOut(k)) {
                inRun = false;
                continue;
            }
            if (!inRun) {
                begin(endPoint(k == first ? first - 1 : k - 1), false);
                inRun = true;
            }
            seal.appendSegment(outline.segmentAt(k));
        }
    }
    return seal;
}

}  // namespace qelv
