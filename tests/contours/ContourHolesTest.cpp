// Extraction of maps with transparent pixels (label kTransparentLabel, no surface): every
// surface carries its holes as further loops, so the loops of one surface enclose exactly
// its own pixels (winding 1 there, 0 everywhere else) and the surfaces tile the opaque
// pixels whatever the order they are painted in. Hand-drawn cases ('.' is transparent)
// and random maps with transparent pieces (fixed seeds).
#include <gtest/gtest.h>

#include <random>

#include "ContourTestSupport.h"

namespace qelv::test {
namespace {

struct Map {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<qelv::Label> labels;
    std::int32_t regions = 0;
    qelv::Label at(std::int32_t x, std::int32_t y) const { return labels[static_cast<std::size_t>(y) * width + x]; }
};

// Each character other than '.' a label, 1, 2, ... in order of first appearance.
Map mapFromArt(const Art& art) {
    Map map;
    map.height = static_cast<std::int32_t>(art.size());
    map.width = static_cast<std::int32_t>(art[0].size());
    std::map<char, qelv::Label> labelOf;
    for (const std::string& row : art)
        for (char c : row) {
            if (c == '.') {
                map.labels.push_back(kTransparentLabel);
                continue;
            }
            auto [it, added] = labelOf.emplace(c, static_cast<qelv::Label>(labelOf.size() + 1));
            map.labels.push_back(it->second);
        }
    map.regions = static_cast<std::int32_t>(labelOf.size());
    return map;
}

std::unique_ptr<Extraction> extractMap(const Map& map) {
    auto image = std::make_unique<SegmentedImage>(map.width, map.height, map.regions);
    image->setLabels(map.labels.data());
    for (std::int32_t label = 0; label <= map.regions; ++label)
        image->setRegionColor(static_cast<qelv::Label>(label), colorOfLabel(static_cast<std::uint32_t>(label)));
    return extract(std::move(image));
}

// Loop l of surface k as one closed chain of corners.
::testing::AssertionResult loopOf(const Extraction& run, std::size_t k, std::int32_t l, Points& loop) {
    loop.clear();
    const Surface& surface = *run.surfaces[k];
    for (std::int32_t r = surface.loopBegin(l); r < surface.loopEnd(l); ++r) {
        Points chain = run.contourPoints(surface.contourAt(r));
        if (surface.isForward(r) == 0) std::reverse(chain.begin(), chain.end());
        if (!loop.empty() && !(loop.back() == chain.front()))
            return ::testing::AssertionFailure() << "surface " << k << " loop " << l << " breaks at reference " << r;
        loop.insert(loop.end(), chain.begin() + (loop.empty() ? 0 : 1), chain.end());
    }
    if (loop.size() < 5 || !(loop.front() == loop.back()))
        return ::testing::AssertionFailure() << "surface " << k << " loop " << l << " does not close: " << describe(loop);
    return ::testing::AssertionSuccess();
}

// Adds the winding number of a loop around every pixel centre (a ray to the right crosses
// downward cracks +1, upward cracks -1).
void addWinding(const Points& loop, std::int32_t width, std::int32_t height, std::vector<int>& winding) {
    std::vector<int> crossings(static_cast<std::size_t>(width + 1) * height, 0);
    for (std::size_t i = 0; i + 1 < loop.size(); ++i) {
        if (loop[i].x != loop[i + 1].x) continue;
        const std::int32_t row = std::min(loop[i].y, loop[i + 1].y);
        crossings[static_cast<std::size_t>(row) * (width + 1) + loop[i].x] += loop[i + 1].y > loop[i].y ? 1 : -1;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        int sum = 0;
        for (std::int32_t x = width - 1; x >= 0; --x) {
            sum += crossings[static_cast<std::size_t>(y) * (width + 1) + x + 1];
            winding[static_cast<std::size_t>(y) * width + x] += sum;
        }
    }
}

// What every extraction of a map with transparency must give: one surface per label; loop
// 0 clockwise, holes anticlockwise; the loops of surface k wind once around exactly the
// pixels of label k + 1 (so no loop covers a transparent pixel); each contour stored once,
// used at most once each way; a reference marked as facing transparency exactly when the
// pixels on its left are transparent, and a contour used by one surface only when it lies
// along transparency or the picture's edge.
::testing::AssertionResult checkHoles(const Extraction& run, const Map& map) {
    if (run.surfaces.size() != static_cast<std::size_t>(map.regions))
        return ::testing::AssertionFailure() << run.surfaces.size() << " surfaces for " << map.regions << " labels";
    std::vector<int> forwardUses(static_cast<std::size_t>(run.contours->size()) + 1, 0);
    std::vector<int> reversedUses(forwardUses.size(), 0);
    for (std::size_t k = 0; k < run.surfaces.size(); ++k) {
        const Surface& surface = *run.surfaces[k];
        std::vector<int> winding(map.labels.size(), 0);
        for (std::int32_t l = 0; l < surface.loopCount(); ++l) {
            Points loop;
            if (auto closed = loopOf(run, k, l, loop); !closed) return closed;
            if ((doubleArea(loop) > 0) != (l == 0))
                return ::testing::AssertionFailure() << "surface " << k << " loop " << l << " runs the wrong way";
            addWinding(loop, map.width, map.height, winding);
        }
        for (std::size_t p = 0; p < map.labels.size(); ++p) {
            const int expected = map.labels[p] == static_cast<qelv::Label>(k + 1) ? 1 : 0;
            if (winding[p] != expected)
                return ::testing::AssertionFailure() << "surface " << k << " winds " << winding[p] << " around pixel ("
                                                     << p % map.width << "," << p / map.width << "), label " << map.labels[p];
        }
        for (std::int32_t r = 0; r < surface.contourCount(); ++r) {
            const std::uint32_t position = surface.contourAt(r);
            ++(surface.isForward(r) ? forwardUses : reversedUses)[position];
            Points chain = run.contourPoints(position);
            if (surface.isForward(r) == 0) std::reverse(chain.begin(), chain.end());
            // The pixel on the left of the first crack.
            const GridPoint a = chain[0], b = chain[1];
            const std::int32_t px = b.x > a.x ? a.x : b.y > a.y ? a.x : b.x < a.x ? a.x - 1 : a.x - 1;
            const std::int32_t py = b.x > a.x ? a.y - 1 : b.y > a.y ? a.y : b.x < a.x ? a.y : a.y - 1;
            const bool inside = px >= 0 && px < map.width && py >= 0 && py < map.height;
            const bool transparent = inside && map.at(px, py) == kTransparentLabel;
            if (surface.facesTransparency(r) != transparent)
                return ::testing::AssertionFailure() << "surface " << k << " reference " << r << " marked "
                                                     << surface.facesTransparency(r) << " for " << describe(chain);
            if (transparent || !inside) {
                if (surface.isForward(r) == 0)
                    return ::testing::AssertionFailure() << "contour " << position << " along transparency is reversed";
            }
        }
    }
    for (std::size_t position = 1; position < forwardUses.size(); ++position) {
        if (forwardUses[position] != 1 || reversedUses[position] > 1)
            return ::testing::AssertionFailure() << "contour " << position << " used " << forwardUses[position]
                                                 << " times forward, " << reversedUses[position] << " reversed";
        // Only a contour along transparency or the edge lacks its reversed user.
        const Points chain = run.contourPoints(static_cast<std::uint32_t>(position));
        if (reversedUses[position] == 0 && chain.size() >= 2) {
            bool lone = false;
            for (const auto& surface : run.surfaces)
                for (std::int32_t r = 0; r < surface->contourCount(); ++r)
                    if (surface->contourAt(r) == position && surface->facesTransparency(r)) lone = true;
            const GridPoint a = chain[0], b = chain[1];
            const bool onEdge = (a.x == b.x && (a.x == 0 || a.x == map.width)) || (a.y == b.y && (a.y == 0 || a.y == map.height));
            if (!lone && !onEdge)
                return ::testing::AssertionFailure() << "contour " << position << " has one user: " << describe(chain);
        }
    }
    return ::testing::AssertionSuccess();
}

struct HoleCase {
    const char* name;
    Art art;
    std::vector<std::int32_t> loops;  // loops per surface
};

class TransparentHoles : public ::testing::TestWithParam<HoleCase> {};

TEST_P(TransparentHoles, EverySurfaceEnclosesExactlyItsPixels) {
    const HoleCase& c = GetParam();
    const Map map = mapFromArt(c.art);
    auto run = extractMap(map);
    ASSERT_TRUE(checkHoles(*run, map)) << c.name;
    ASSERT_EQ(run->surfaces.size(), c.loops.size()) << c.name;
    for (std::size_t k = 0; k < c.loops.size(); ++k) EXPECT_EQ(run->surfaces[k]->loopCount(), c.loops[k]) << c.name << " surface " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransparentHoles,
    ::testing::Values(
        HoleCase{"RingAroundTransparency", {".....", ".AAA.", ".A.A.", ".AAA.", "....."}, {2}},
        HoleCase{"IslandInATransparentHole", {"AAAAAAA", "A.....A", "A.BBB.A", "A.....A", "AAAAAAA"}, {2, 1}},
        HoleCase{"RingInRingTransparentInside",
                 {"AAAAAAA", "ABBBBBA", "AB...BA", "AB...BA", "ABBBBBA", "AAAAAAA"}, {2, 2}},
        HoleCase{"TransparencyTouchingTwoRegions",
                 {"AAAAAA", "A..BBA", "A..BBA", "AAAAAA"}, {2, 1}},
        HoleCase{"TransparentLineBetweenHalves", {"AA.BB", "AA.BB", "AA.BB"}, {1, 1}},
        HoleCase{"HoleTouchingItsRegionAcrossACorner", {"AAAA", "A.AA", "AA.A", "AAAA"}, {2}},
        HoleCase{"EnclosedRegionBesideATransparentHole",
                 {"AAAAAAA", "A.A.B.A", "AAAAAAA"}, {3, 1}},
        HoleCase{"OpaqueDiscOnTransparentGround", {"......", "..AA..", ".AAAA.", ".AAAA.", "..AA..", "......"}, {1}},
        HoleCase{"HoleWithNodesOnlyOnOneSide", {"AAAAA", "ABB.A", "ABB.A", "AAAAA", ".AAA."}, {2, 1}}),
    [](const ::testing::TestParamInfo<HoleCase>& info) { return std::string(info.param.name); });

// Random maps: 4-connected pieces of a noise or rectangle map, some of them made
// transparent, the rest numbered in order of first appearance as segmentation does.
TEST(TransparentHoles, RandomMapsWithTransparentPieces) {
    std::mt19937 random(20261224u);
    for (int n = 0; n < 600; ++n) {
        Map map;
        map.width = std::uniform_int_distribution<int>(1, 28)(random);
        map.height = std::uniform_int_distribution<int>(1, 28)(random);
        const int colours = std::uniform_int_distribution<int>(2, 5)(random);
        std::vector<int> colour(static_cast<std::size_t>(map.width) * map.height);
        if (n % 2 == 0) {
            for (int& c : colour) c = std::uniform_int_distribution<int>(0, colours - 1)(random);
        } else {
            for (int r = std::uniform_int_distribution<int>(1, 12)(random); r > 0; --r) {
                const int x0 = std::uniform_int_distribution<int>(0, map.width - 1)(random);
                const int y0 = std::uniform_int_distribution<int>(0, map.height - 1)(random);
                const int x1 = std::uniform_int_distribution<int>(x0 + 1, map.width)(random);
                const int y1 = std::uniform_int_distribution<int>(y0 + 1, map.height)(random);
                const int c = std::uniform_int_distribution<int>(0, colours - 1)(random);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) colour[static_cast<std::size_t>(y) * map.width + x] = c;
            }
        }
        // Colour 0 is transparent; pieces of the others get labels in raster order.
        map.labels.assign(colour.size(), 0);
        for (std::size_t start = 0; start < colour.size(); ++start) {
            if (map.labels[start] != 0) continue;
            if (colour[start] == 0) {
                map.labels[start] = kTransparentLabel;
                continue;
            }
            const auto label = static_cast<qelv::Label>(++map.regions);
            std::vector<std::size_t> stack{start};
            map.labels[start] = label;
            while (!stack.empty()) {
                const std::size_t p = stack.back();
                stack.pop_back();
                const auto x = static_cast<std::int32_t>(p % map.width), y = static_cast<std::int32_t>(p / map.width);
                const std::int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || nx[k] >= map.width || ny[k] < 0 || ny[k] >= map.height) continue;
                    const std::size_t q = static_cast<std::size_t>(ny[k]) * map.width + nx[k];
                    if (map.labels[q] == 0 && colour[q] == colour[p]) {
                        map.labels[q] = label;
                        stack.push_back(q);
                    }
                }
            }
        }
        auto run = extractMap(map);
        ASSERT_TRUE(checkHoles(*run, map)) << "map " << n << " (" << map.width << "x" << map.height << ", "
                                           << map.regions << " regions)";
    }
}

// Without transparent pixels nothing changes: one loop per surface, none marked.
TEST(TransparentHoles, OpaqueMapsKeepOuterLoopsOnly) {
    auto run = extract(Art{"AAAAA", "ABBBA", "ABCBA", "ABBBA", "AAAAA"});
    for (const auto& surface : run->surfaces) {
        EXPECT_EQ(surface->loopCount(), 1);
        for (std::int32_t r = 0; r < surface->contourCount(); ++r) EXPECT_FALSE(surface->facesTransparency(r));
    }
}

}  // namespace
}  // namespace qelv::test
