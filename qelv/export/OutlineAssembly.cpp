#include "qelv/export/OutlineAssembly.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "qelv/contours/Surface.h"
#include "qelv/export/NumberFormat.h"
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

// Where a reference starts in the direction of travel; false when it names no fitted
// segment.
bool referenceStart(const Surface& surface, const FittedContour* fitted, std::int32_t r, FloatPoint& start) {
    if (fitted == nullptr || fitted->segments.empty()) return false;
    start = surface.isForward(r) ? fitted->segments.front().p0 : fitted->segments.back().p3;
    return true;
}

// Appends the segments of one reference in its direction of travel.
void appendReference(SurfaceOutline& outline, const FittedContour& fitted, bool forward, std::uint8_t marks) {
    const auto& segments = fitted.segments;
    const auto m = static_cast<std::int32_t>(segments.size());
    if (forward) {
        for (std::int32_t j = 0; j < m; ++j) {
            const BezierSegment& s = segments[j];
            OutlineSegment piece;
            if (isCurve(s)) {
                piece.appendPoint(s.p1.x, s.p1.y);
                piece.appendPoint(s.p2.x, s.p2.y);
            }
            piece.appendPoint(s.p3.x, s.p3.y);
            outline.appendSegment(piece, marks);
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
            outline.appendSegment(piece, marks);
        }
    }
}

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
            appendReference(*outline, *fitted, surface.isForward(r) != 0,
                            surface.facesTransparency(r) ? kFacesTransparency : 0);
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

}  // namespace qelv

namespace qelv {
namespace {

// How many areas refer to each fitted contour, 2 standing for two or more.
std::vector<std::uint8_t> contourUsers(const VectorImage& image) {
    std::vector<std::uint8_t> users(static_cast<std::size_t>(image.contourCount()), 0);
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        const Surface& surface = image.surfaceAt(i);
        for (std::int32_t r = 0; r < surface.contourCount(); ++r) {
            const std::uint32_t position = surface.contourAt(r);
            if (fittedAt(image, position) == nullptr) continue;
            std::uint8_t& count = users[position - 1];
            if (count < 2) ++count;
        }
    }
    return users;
}

bool anyFacesTransparency(const VectorImage& image) {
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i)
        if (facesTransparency(image, i)) return true;
    return false;
}

}  // namespace

bool sealsSeams(const VectorImage& image) {
    if (!anyFacesTransparency(image)) return true;
    const std::vector<std::uint8_t> users = contourUsers(image);
    return std::find(users.begin(), users.end(), std::uint8_t{2}) != users.end();
}

SurfaceOutline opaqueBoundary(const VectorImage& image) {
    // A contour lies on the boundary of the painted set when one area alone refers to
    // it: the others lie between two areas.
    const std::vector<std::uint8_t> users = contourUsers(image);
    struct Piece {
        std::int32_t surface;
        std::int32_t reference;
        FloatPoint start;
        FloatPoint end;
    };
    using Key = std::pair<std::int64_t, std::int64_t>;
    const auto key = [](const FloatPoint& p) { return Key{toGridUnits(p.x), toGridUnits(p.y)}; };
    std::vector<Piece> pieces;
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        const Surface& surface = image.surfaceAt(i);
        for (std::int32_t r = 0; r < surface.contourCount(); ++r) {
            const std::uint32_t position = surface.contourAt(r);
            const FittedContour* fitted = fittedAt(image, position);
            Piece piece{i, r, {}, {}};
            if (!referenceStart(surface, fitted, r, piece.start) || users[position - 1] != 1) continue;
            piece.end = surface.isForward(r) ? fitted->segments.back().p3 : fitted->segments.front().p0;
            pieces.push_back(piece);
        }
    }
    // The pieces starting at each point, taken from the back as the loops use them.
    std::map<Key, std::vector<std::int32_t>> startingAt;
    for (auto k = static_cast<std::int32_t>(pieces.size()) - 1; k >= 0; --k)
        startingAt[key(pieces[static_cast<std::size_t>(k)].start)].push_back(k);
    std::vector<std::uint8_t> used(pieces.size(), 0);
    SurfaceOutline boundary;
    bool first = true;
    const auto append = [&](std::int32_t k) {
        const Piece& piece = pieces[static_cast<std::size_t>(k)];
        const Surface& surface = image.surfaceAt(piece.surface);
        used[static_cast<std::size_t>(k)] = 1;
        appendReference(boundary, *fittedAt(image, surface.contourAt(piece.reference)),
                        surface.isForward(piece.reference) != 0, 0);
    };
    // Each loop follows the pieces end to start until it is back where it began; where
    // several pieces start at one point (areas touching at a corner) any of them does,
    // the winding of every point is the same.
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(pieces.size()); ++k) {
        if (used[static_cast<std::size_t>(k)]) continue;
        const Piece& piece = pieces[static_cast<std::size_t>(k)];
        if (first) {
            boundary.setStart(piece.start.x, piece.start.y);
            first = false;
        } else {
            boundary.beginLoop(piece.start.x, piece.start.y);
        }
        const Key home = key(piece.start);
        append(k);
        Key at = key(piece.end);
        while (at != home) {
            auto found = startingAt.find(at);
            if (found == startingAt.end()) break;
            std::vector<std::int32_t>& candidates = found->second;
            while (!candidates.empty() && used[static_cast<std::size_t>(candidates.back())]) candidates.pop_back();
            if (candidates.empty()) break;  // closed by a straight line: cannot happen on a tiling
            const std::int32_t next = candidates.back();
            append(next);
            at = key(pieces[static_cast<std::size_t>(next)].end);
        }
    }
    return boundary;
}

}  // namespace qelv
