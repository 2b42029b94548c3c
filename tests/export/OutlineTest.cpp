// Outline assembly: forward and reversed walking of fitted contours, holes as further
// loops, and the underlay's outline without the segments that face transparency.
#include <gtest/gtest.h>

#include <sstream>

#include "ExportFixtures.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/SurfaceOutline.h"

namespace qelv::test {
namespace {

// An outline as text, one segment per bracket: "start (x, y); [(x, y) ...] ...". A
// further loop adds "| start (x, y);" and its segments; a segment facing transparency is marked "*[...]".
std::string describe(const SurfaceOutline& outline) {
    std::ostringstream text;
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        const OutlinePoint start = outline.loopStart(l);
        text << (l > 0 ? " | " : "") << "start (" << start.x << ", " << start.y << ");";
        for (std::int32_t k = outline.firstSegment(l); k < outline.endSegment(l); ++k) {
            const OutlineSegment& segment = outline.segmentAt(k);
            text << (outline.facesTransparency(k) ? " *[" : " [");
            for (std::int32_t j = 0; j < segment.pointCount(); ++j) {
                const OutlinePoint p = segment.pointAt(j);
                text << (j > 0 ? ", " : "") << "(" << p.x << ", " << p.y << ")";
            }
            text << "]";
        }
    }
    return text.str();
}

struct OutlineCase {
    const char* name;
    std::vector<FittedContour> contours;
    std::vector<Reference> references;
    const char* expected;
};
void PrintTo(const OutlineCase& c, std::ostream* out) { *out << c.name; }

class OutlineOrder : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(OutlineOrder, SegmentsFollowTheReferences) {
    const OutlineCase& c = GetParam();
    PictureLayout layout;
    layout.width = 4;
    layout.height = 3;
    layout.contours = c.contours;
    layout.surfaces.push_back({packed(1, 2, 3), c.references});
    TestPicture picture(layout);
    const auto outline = buildOutline(*picture.image, 0);
    EXPECT_EQ(describe(*outline), c.expected) << c.name;
    EXPECT_EQ(outline->color(), packed(1, 2, 3)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutlineOrder,
    ::testing::Values(
        // Straight contour forward, then the curve walked back with swapped controls.
        OutlineCase{"straight_then_reversed_curve", lensContours(), {{1, 1}, {2, 0}},
                    "start (0, 0); [(4, 0)] [(4, 2), (3, 3), (2, 3)] [(1, 3), (0, 2), (0, 0)]"},
        OutlineCase{"reversed_curve_then_straight", lensContours(), {{2, 0}, {1, 1}},
                    "start (4, 0); [(4, 2), (3, 3), (2, 3)] [(1, 3), (0, 2), (0, 0)] [(4, 0)]"},
        // A reversed straight contour starts at its last point and ends at its first.
        OutlineCase{"curve_forward_then_straight_reversed", lensContours(), {{2, 1}, {1, 0}},
                    "start (0, 0); [(0, 2), (1, 3), (2, 3)] [(3, 3), (4, 2), (4, 0)] [(0, 0)]"},
        // A fitted cubic whose first control point equals its start is a line.
        OutlineCase{"degenerate_cubic_is_a_line",
                    {fitted({cubic({0, 0}, {0, 0}, {3, 1}, {4, 0})}), fitted({line({0, 0}, {4, 0})})},
                    {{1, 1}, {2, 0}},
                    "start (0, 0); [(4, 0)] [(0, 0)]"},
        OutlineCase{"degenerate_cubic_reversed",
                    {fitted({cubic({0, 0}, {0, 0}, {3, 1}, {4, 0})}), fitted({line({0, 0}, {4, 0})})},
                    {{2, 1}, {1, 0}},
                    "start (0, 0); [(4, 0)] [(0, 0)]"},
        // Only P1 against P0 decides: a cubic with P2 = P3 but P1 != P0 stays a curve.
        OutlineCase{"curve_with_p2_equal_p3",
                    {fitted({cubic({0, 0}, {1, 1}, {4, 0}, {4, 0})}), fitted({line({0, 0}, {4, 0})})},
                    {{1, 1}, {2, 0}},
                    "start (0, 0); [(1, 1), (4, 0), (4, 0)] [(0, 0)]"}),
    [](const ::testing::TestParamInfo<OutlineCase>& info) { return std::string(info.param.name); });

TEST(OutlineAssembly, SharedContourHasIdenticalCoordinatesInBothNeighbours) {
    TestPicture picture(sharedCurve());
    const auto first = buildOutline(*picture.image, 0);   // runs contour 2 backwards
    const auto second = buildOutline(*picture.image, 1);  // runs contour 2 forwards
    const auto& curve = picture.image->fittedContour(1).segments;
    const auto m = static_cast<std::int32_t>(curve.size());
    ASSERT_EQ(first->segmentCount(), 1 + m);
    ASSERT_EQ(second->segmentCount(), m + 1);
    for (std::int32_t j = 0; j < m; ++j) {
        const OutlineSegment forward = second->segmentAt(j);
        const OutlineSegment backward = first->segmentAt(1 + (m - 1 - j));
        ASSERT_EQ(forward.pointCount(), 3);
        ASSERT_EQ(backward.pointCount(), 3);
        const BezierSegment& s = curve[j];
        EXPECT_EQ(forward.pointAt(0), (OutlinePoint{s.p1.x, s.p1.y})) << "segment " << j;
        EXPECT_EQ(forward.pointAt(1), (OutlinePoint{s.p2.x, s.p2.y})) << "segment " << j;
        EXPECT_EQ(forward.pointAt(2), (OutlinePoint{s.p3.x, s.p3.y})) << "segment " << j;
        EXPECT_EQ(backward.pointAt(0), forward.pointAt(1)) << "segment " << j;
        EXPECT_EQ(backward.pointAt(1), forward.pointAt(0)) << "segment " << j;
        EXPECT_EQ(backward.pointAt(2), (OutlinePoint{s.p0.x, s.p0.y})) << "segment " << j;
    }
}

TEST(OutlineAssembly, EachOutlineClosesAtItsStart) {
    for (const NamedPicture& named : goldenPictures()) {
        TestPicture picture(named.make());
        for (std::int32_t i = 0; i < picture.image->surfaceCount(); ++i) {
            const auto outline = buildOutline(*picture.image, i);
            if (outline->segmentCount() == 0) continue;
            const OutlineSegment last = outline->segmentAt(outline->segmentCount() - 1);
            EXPECT_EQ(last.pointAt(last.pointCount() - 1), outline->startPoint()) << named.name << " surface " << i;
        }
    }
}

TEST(OutlineAssembly, ColourIsPassedOnBitForBit) {
    for (const std::uint32_t color : {0x00000000u, 0x00ffffffu, 0x00123456u, 0xdeadbeefu}) {
        PictureLayout layout = exampleSquare(color);
        TestPicture picture(layout);
        EXPECT_EQ(buildOutline(*picture.image, 0)->color(), color) << std::hex << color;
    }
}

TEST(OutlineAssembly, SurfaceWithoutReferencesHasNoSegmentsAndStartsAtOrigin) {
    TestPicture picture(noSegments());
    const auto outline = buildOutline(*picture.image, 0);
    EXPECT_EQ(outline->segmentCount(), 0);
    EXPECT_EQ(outline->startPoint(), (OutlinePoint{0, 0}));
    EXPECT_EQ(outline->color(), packed(200, 100, 50));
}

// After a cancelled fitting some entries are empty; a reference to one contributes no
// segment, and as the first reference it leaves the start at (0, 0). References past
// the fitted entries (or the invalid position 0) contribute nothing either.
TEST(OutlineAssembly, EmptyAndMissingEntriesContributeNothing) {
    PictureLayout layout;
    layout.width = 4;
    layout.height = 3;
    layout.contours = lensContours();
    layout.contours.push_back(FittedContour());
    layout.surfaces.push_back({1, {{3, 1}, {1, 1}, {7, 0}, {0, 1}, {2, 0}}});
    TestPicture picture(layout);
    EXPECT_EQ(describe(*buildOutline(*picture.image, 0)),
              "start (0, 0); [(4, 0)] [(4, 2), (3, 3), (2, 3)] [(1, 3), (0, 2), (0, 0)]");

    // An image that was never fitted has no entries at all.
    std::vector<std::unique_ptr<Surface>> surfaces = layout.makeSurfaces();
    const auto unfitted = layout.makeImage(surfaces, /*complete=*/false);
    EXPECT_FALSE(unfitted->isComplete());
    EXPECT_EQ(describe(*buildOutline(*unfitted, 0)), "start (0, 0);");
}

// A 4x4 square with a 2x2 hole. Contour 1 is the square as one loop (4 lines), contours
// 4 to 7 its four sides one by one, for outer loops run backward; the hole's left side
// (contour 2) faces transparency, the rest of the hole (contour 3, stored the other way
// round by the area inside) does not. The hole comes after the outer loop,
// anticlockwise.
struct HolePicture {
    struct Ref {
        std::uint32_t position;
        std::uint8_t forward;
        bool facing;
    };
    std::vector<std::unique_ptr<Surface>> surfaces;
    std::unique_ptr<VectorImage> image;

    explicit HolePicture(const std::vector<Ref>& outer) {
        auto surface = std::make_unique<Surface>(packed(10, 20, 30));
        for (const Ref& r : outer) surface->addContour(r.position, r.forward, r.facing);
        surface->beginHole();
        surface->addContour(2, 1, true);
        surface->addContour(3, 0, false);
        surfaces.push_back(std::move(surface));
        image = std::make_unique<VectorImage>(surfaces, nullptr, 4, 4);
        image->setFittedContours({
            fitted({line({0, 0}, {4, 0}), line({4, 0}, {4, 4}), line({4, 4}, {0, 4}), line({0, 4}, {0, 0})}),
            fitted({line({1, 1}, {1, 3})}),
            fitted({line({1, 1}, {3, 1}), line({3, 1}, {3, 3}), line({3, 3}, {1, 3})}),
            fitted({line({0, 0}, {4, 0})}),
            fitted({line({4, 0}, {4, 4})}),
            fitted({line({4, 4}, {0, 4})}),
            fitted({line({0, 4}, {0, 0})}),
        });
    }
};

TEST(OutlineAssembly, HolesFollowAsFurtherLoops) {
    HolePicture picture({{1, 1, false}});
    const auto outline = buildOutline(*picture.image, 0);
    EXPECT_EQ(describe(*outline),
              "start (0, 0); [(4, 0)] [(4, 4)] [(0, 4)] [(0, 0)] | start (1, 1); *[(1, 3)] [(3, 3)] [(3, 1)] [(1, 1)]");
    EXPECT_TRUE(facesTransparency(*picture.image, 0));
}

// Two 2x2 squares side by side on transparent ground: A (contour 2 along the ground,
// then the seam, contour 1, backward) and B (contour 3 along the ground, then the seam
// forward); a third square C apart below them, one contour of its own (4). The boundary
// of what they paint follows the contours one area alone uses, each in that area's
// direction, joined into loops; the seam is left out.
TEST(OutlineAssembly, OpaqueBoundaryJoinsTheContoursOfOneAreaIntoLoops) {
    std::vector<std::unique_ptr<Surface>> surfaces;
    auto a = std::make_unique<Surface>(packed(10, 20, 30));
    a->addContour(2, 1, true);
    a->addContour(1, 0, false);
    auto b = std::make_unique<Surface>(packed(40, 50, 60));
    b->addContour(3, 1, true);
    b->addContour(1, 1, false);
    auto c = std::make_unique<Surface>(packed(70, 80, 90));
    c->addContour(4, 1, true);
    surfaces.push_back(std::move(a));
    surfaces.push_back(std::move(b));
    surfaces.push_back(std::move(c));
    VectorImage image(surfaces, nullptr, 4, 5);
    image.setFittedContours({
        fitted({line({2, 0}, {2, 2})}),
        fitted({line({2, 2}, {0, 2}), line({0, 2}, {0, 0}), line({0, 0}, {2, 0})}),
        fitted({line({2, 0}, {4, 0}), line({4, 0}, {4, 2}), line({4, 2}, {2, 2})}),
        fitted({line({0, 3}, {1, 3}), line({1, 3}, {1, 5}), line({1, 5}, {0, 5}), line({0, 5}, {0, 3})}),
    });
    EXPECT_TRUE(sealsSeams(image));
    EXPECT_EQ(describe(opaqueBoundary(image)),
              "start (2, 2); [(0, 2)] [(0, 0)] [(2, 0)] [(4, 0)] [(4, 2)] [(2, 2)] | "
              "start (0, 3); [(1, 3)] [(1, 5)] [(0, 5)] [(0, 3)]");
}

// Areas alone on transparent ground share no contour: nothing for a sealed file to seal.
// Without transparency there always is (the picture's own edge aside, every area meets
// another or none, and an opaque picture keeps its sealed layout whatever it holds).
TEST(OutlineAssembly, SealsSeamsOnlyWhereAreasShareAContour) {
    HolePicture lonely({{1, 1, true}});
    EXPECT_FALSE(sealsSeams(*lonely.image));
    for (const NamedPicture& named : goldenPictures()) {
        TestPicture picture(named.make());
        EXPECT_TRUE(sealsSeams(*picture.image)) << named.name;
    }
}

// Opaque pictures: one loop, nothing marked.
TEST(OutlineAssembly, OpaqueOutlinesHaveOneLoopAndNoMarks) {
    for (const NamedPicture& named : goldenPictures()) {
        TestPicture picture(named.make());
        for (std::int32_t i = 0; i < picture.image->surfaceCount(); ++i) {
            const auto outline = buildOutline(*picture.image, i);
            EXPECT_EQ(outline->loopCount(), 1) << named.name;
            EXPECT_FALSE(outline->anyMarks()) << named.name;
            EXPECT_FALSE(facesTransparency(*picture.image, i)) << named.name;
        }
    }
}

}  // namespace
}  // namespace qelv::test
