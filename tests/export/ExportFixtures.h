// Small hand-made vector pictures for the outline and writer tests: fitted contours
// given as segment lists, surfaces as colours with (position, forward) references.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qelv/contours/Surface.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv::test {

// Packed colours: red in bits 0..7, green 8..15, blue 16..23.
constexpr std::uint32_t packed(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red | (green << 8) | (blue << 16);
}

inline BezierSegment line(FloatPoint from, FloatPoint to) {
    BezierSegment s;
    s.p0 = s.p1 = from;
    s.p2 = s.p3 = to;
    return s;
}

inline BezierSegment cubic(FloatPoint p0, FloatPoint p1, FloatPoint p2, FloatPoint p3) {
    BezierSegment s;
    s.p0 = p0;
    s.p1 = p1;
    s.p2 = p2;
    s.p3 = p3;
    return s;
}

inline FittedContour fitted(std::vector<BezierSegment> segments) {
    FittedContour contour;
    contour.segments = std::move(segments);
    return contour;
}

struct Reference {
    std::uint32_t position;  // 1-based, as surfaces name contours
    std::uint8_t forward;
};

struct SurfaceLayout {
    std::uint32_t color;
    std::vector<Reference> references;
};

// A picture described by value; makeSurfaces and makeImage turn it into the objects a
// conversion would hold.
struct PictureLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<FittedContour> contours;
    std::vector<SurfaceLayout> surfaces;

    std::vector<std::unique_ptr<Surface>> makeSurfaces() const {
        std::vector<std::unique_ptr<Surface>> result;
        for (const SurfaceLayout& layout : surfaces) {
            auto surface = std::make_unique<Surface>(layout.color);
            for (const Reference& r : layout.references) surface->addContour(r.position, r.forward);
            result.push_back(std::move(surface));
        }
        return result;
    }

    // complete = false leaves the image as a cancelled fitting does: not complete.
    std::unique_ptr<VectorImage> makeImage(const std::vector<std::unique_ptr<Surface>>& owner, bool complete = true) const {
        auto image = std::make_unique<VectorImage>(owner, nullptr, width, height);
        if (complete) image->setFittedContours(contours);
        return image;
    }
};

// Owns the surfaces next to the image that points at them (not movable, so the
// image's link stays valid).
struct TestPicture {
    explicit TestPicture(const PictureLayout& layout) : surfaces(layout.makeSurfaces()), image(layout.makeImage(surfaces)) {}
    TestPicture(const TestPicture&) = delete;
    TestPicture& operator=(const TestPicture&) = delete;

    std::vector<std::unique_ptr<Surface>> surfaces;
    std::unique_ptr<VectorImage> image;
};

// The square of the writers' examples: from (0, 0) a line to (10, 0), a cubic through
// (10, 5) and (5, 10) to (0, 10), and a line back to (0, 0), on a 100 x 50 picture.
inline PictureLayout exampleSquare(std::uint32_t color) {
    PictureLayout layout;
    layout.width = 100;
    layout.height = 50;
    layout.contours.push_back(fitted({line({0, 0}, {10, 0}), cubic({10, 0}, {10, 5}, {5, 10}, {0, 10}),
                                    line({0, 10}, {0, 0})}));
    layout.surfaces.push_back({color, {{1, 1}}});
    return layout;
}

// The same path, but with the closing line stored the other way round and walked
// reversed, as a neighbour's shared contour would be.
inline PictureLayout exampleSquareReversedEdge(std::uint32_t color) {
    PictureLayout layout;
    layout.width = 100;
    layout.height = 50;
    layout.contours.push_back(fitted({line({0, 0}, {10, 0}), cubic({10, 0}, {10, 5}, {5, 10}, {0, 10})}));
    layout.contours.push_back(fitted({line({0, 0}, {0, 10})}));
    layout.surfaces.push_back({color, {{1, 1}, {2, 0}}});
    return layout;
}

// Two fitted contours between (0, 0) and (4, 0): a straight one and a two-piece curve
// through (2, 3).
inline std::vector<FittedContour> lensContours() {
    return {fitted({line({0, 0}, {4, 0})}),
            fitted({cubic({0, 0}, {0, 2}, {1, 3}, {2, 3}), cubic({2, 3}, {3, 3}, {4, 2}, {4, 0})})};
}

inline PictureLayout emptyPicture() {
    PictureLayout layout;
    layout.width = 640;
    layout.height = 480;
    return layout;
}

// A surface with no contour references at all.
inline PictureLayout noSegments() {
    PictureLayout layout;
    layout.width = 100;
    layout.height = 50;
    layout.surfaces.push_back({packed(200, 100, 50), {}});
    return layout;
}

// Four 10 x 10 squares side by side: black, pure blue, white, grey 128.
inline PictureLayout colourSquares() {
    PictureLayout layout;
    layout.width = 40;
    layout.height = 10;
    const std::uint32_t colours[] = {packed(0, 0, 0), packed(0, 0, 255), packed(255, 255, 255), packed(128, 128, 128)};
    for (std::uint32_t k = 0; k < 4; ++k) {
        const float left = 10.0f * static_cast<float>(k);
        const float right = left + 10.0f;
        layout.contours.push_back(fitted({line({left, 0}, {right, 0}), line({right, 0}, {right, 10}),
                                        line({right, 10}, {left, 10}), line({left, 10}, {left, 0})}));
        layout.surfaces.push_back({colours[k], {{k + 1, 1}}});
    }
    return layout;
}

// Coordinates and differences that need every branch of the number format: 12.5,
// 100, 0.1235, -3.25, 1.235e+04, 1e-05, points on y = 0 and y = height, control points
// outside the picture.
inline PictureLayout numberPaths() {
    PictureLayout layout;
    layout.width = 20000;
    layout.height = 50;
    layout.contours.push_back(fitted({line({0, 0}, {12.5f, 50}), line({12.5f, 50}, {12.623456f, 46.75f}),
                                    cubic({12.623456f, 46.75f}, {100, 46.75f}, {100, -3}, {0, 0})}));
    layout.contours.push_back(fitted({line({0, 0}, {0.00001f, 0}), line({0.00001f, 0}, {12346, 0.00001f}),
                                    line({12346, 0.00001f}, {0, 0})}));
    layout.contours.push_back(fitted({line({0, 0}, {100, 0}), line({100, 0}, {100, 50}), line({100, 50}, {0, 0})}));
    layout.surfaces.push_back({packed(51, 102, 153), {{1, 1}}});
    layout.surfaces.push_back({packed(1, 2, 3), {{2, 1}}});
    layout.surfaces.push_back({packed(254, 253, 252), {{3, 1}}});
    return layout;
}

// Two neighbours sharing the curved contour: the first runs it backwards, the second
// forwards.
inline PictureLayout sharedCurve() {
    PictureLayout layout;
    layout.width = 4;
    layout.height = 3;
    layout.contours = lensContours();
    layout.surfaces.push_back({packed(10, 20, 30), {{1, 1}, {2, 0}}});
    layout.surfaces.push_back({packed(30, 20, 10), {{2, 1}, {1, 0}}});
    return layout;
}

struct NamedPicture {
    std::string name;
    std::function<PictureLayout()> make;
};
inline void PrintTo(const NamedPicture& picture, std::ostream* out) { *out << picture.name; }

// Every picture that has golden files, one per format: golden/<name>.svg|eps|ps.
inline std::vector<NamedPicture> goldenPictures() {
    return {
        {"example_orange", [] { return exampleSquare(packed(255, 128, 0)); }},
        {"example_red_reversed_edge", [] { return exampleSquareReversedEdge(packed(255, 0, 0)); }},
        {"empty", emptyPicture},
        {"no_segments", noSegments},
        {"colours", colourSquares},
        {"numbers", numberPaths},
        {"shared_curve", sharedCurve},
    };
}

}  // namespace qelv::test
