// Extraction on random label maps of many sizes and label counts (fixed seeds): the loop
// and sharing invariants, the area each surface's loop encloses, the list look-ups
// replayed against a plain scan, and, for maps of 4-connected regions, that painting
// the surfaces in order gives back the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ContourTestSupport.h"
#include "LinearFind.h"

namespace qelv::test {
namespace {

// Draws random label maps from seeded generators, numbers their labels 1, 2, ... by first
// appearance in raster order, extracts the contours and checks them against independent
// computations. That numbering ties surface k to label k + 1, which the area and painting checks
// rely on. The enclosed area is worked out twice, by flood fill on the map and by the winding
// number of the surface's loop, and both must agree pixel by pixel. checkInvariants has to pass
// first, because the winding code counts on unit steps and on loops that stay on the grid.
struct LabelMap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Stored row by row: pixel (x, y) is entry y * width + x, so (2, 1) in a map 5 wide is entry
    // 7.
    std::vector<qelv::Label> labels;
    qelv::Label at(std::int32_t x, std::int32_t y) const { return labels[static_cast<std::size_t>(y) * width + x]; }
};

// Renumbers labels 1, 2, ... in order of first appearance; returns the count.
std::int32_t renumber(LabelMap& map) {
    // Indexed by the old label, which must be below 65536. 0 marks a label not met yet, which
    // works because new numbers start at 1: labels 5 2 5 9 become 1 2 1 3.
    std::vector<qelv::Label> newLabel(65536, 0);
    qelv::Label next = 0;
    for (qelv::Label& label : map.labels) {
        if (newLabel[label] == 0) newLabel[label] = ++next;
        label = newLabel[label];
    }
    return next;
}

// Gives every 4-connected piece a label of its own, in order of first appearance.
std::int32_t labelPieces(LabelMap& map) {
    // The new numbers go to a separate array because the fill still compares the old labels;
    // writing them into the map at once would mix the two. 0 means not visited.
    std::vector<qelv::Label> pieces(map.labels.size(), 0);
    qelv::Label next = 0;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < map.labels.size(); ++start) {
        if (pieces[start] != 0) continue;
        // Starts are taken in raster order, so pieces are numbered by their first pixel. A pixel
        // is numbered before it is pushed, so it enters the stack once.
        pieces[start] = ++next;
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            const auto x = static_cast<std::int32_t>(p % map.width);
            const auto y = static_cast<std::int32_t>(p / map.width);
            const std::int32_t nx[4] = {x - 1, x + 1, x, x};
            const std::int32_t ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                // x and y are tested before the index is formed: from column 0, x - 1 would
                // otherwise land on the last pixel of the row above.
                if (nx[k] < 0 || nx[k] >= map.width || ny[k] < 0 || ny[k] >= map.height) continue;
                const std::size_t q = static_cast<std::size_t>(ny[k]) * map.width + nx[k];
                if (pieces[q] == 0 && map.labels[q] == map.labels[p]) {
                    pieces[q] = next;
                    stack.push_back(q);
                }
            }
        }
    }
    map.labels = pieces;
    return next;
}

struct Box {
    std::int32_t x0, y0, x1, y1;  // pixels x0..x1-1, y0..y1-1
    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
    bool contains(std::int32_t x, std::int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    // Takes map coordinates and gives a row-major place within the box. For x0 = 2, y0 = 1, x1 =
    // 5, pixel (3, 2) is entry 1 * 3 + 1 = 4.
    std::size_t index(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y - y0) * width() + (x - x0);
    }
};

// The pixels a region's outer boundary encloses: the 4-connected piece of its first pixel
// together with its holes, the pixels that cannot reach outside the piece's bounding box
// by 8-connected steps over pixels not in the piece. Marks are over the box.
std::vector<std::uint8_t> enclosedBy(const LabelMap& map, std::size_t firstPixel, Box& box) {
    const qelv::Label label = map.labels[firstPixel];
    std::vector<std::uint8_t> piece(map.labels.size(), 0);
    std::vector<std::size_t> stack{firstPixel};
    piece[firstPixel] = 1;
    // The box starts inside out, so the first pixel popped sets all four sides.
    box = Box{map.width, map.height, 0, 0};
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        const auto x = static_cast<std::int32_t>(p % map.width);
        const auto y = static_cast<std::int32_t>(p / map.width);
        // x1 and y1 lie one past the last pixel, hence the + 1.
        box = Box{std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
        const std::int32_t nx[4] = {x - 1, x + 1, x, x};
        const std::int32_t ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || nx[k] >= map.width || ny[k] < 0 || ny[k] >= map.height) continue;
            const std::size_t q = static_cast<std::size_t>(ny[k]) * map.width + nx[k];
            if (piece[q] == 0 && map.labels[q] == label) {
                piece[q] = 1;
                stack.push_back(q);
            }
        }
    }
    // 0 unknown, 1 in the piece, 2 outside; the unknown left at the end are holes.
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(box.width()) * box.height(), 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> open;
    for (std::int32_t y = box.y0; y < box.y1; ++y)
        for (std::int32_t x = box.x0; x < box.x1; ++x) {
            if (piece[static_cast<std::size_t>(y) * map.width + x]) {
                marks[box.index(x, y)] = 1;
            } else if (x == box.x0 || x == box.x1 - 1 || y == box.y0 || y == box.y1 - 1) {
                // A pixel on the rim that is not in the piece is one step from leaving the box, so
                // it is outside and seeds the second fill.
                marks[box.index(x, y)] = 2;
                open.emplace_back(x, y);
            }
        }
    while (!open.empty()) {
        const auto [x, y] = open.back();
        open.pop_back();
        // Diagonal steps count here although the piece itself is 4-connected. Take a 3x3 ring
        // without its top left corner: the centre reaches that corner diagonally, so it is outside
        // and not a hole.
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dx = -1; dx <= 1; ++dx)
                if (box.contains(x + dx, y + dy) && marks[box.index(x + dx, y + dy)] == 0) {
                    marks[box.index(x + dx, y + dy)] = 2;
                    open.emplace_back(x + dx, y + dy);
                }
    }
    // Piece pixels (1) and holes (0) both become 1, outside pixels (2) become 0.
    for (std::uint8_t& mark : marks) mark = mark != 2;
    return marks;
}

// Winding number of a clockwise loop (y downward) around each pixel centre of the box:
// a ray to the right crosses downward cracks (+1) and upward cracks (-1).
std::vector<int> windingOver(const Points& loop, const Box& box) {
    // A row of n pixels has n + 1 vertical grid lines, so each row gets one entry more than its
    // pixels.
    std::vector<int> crossings(static_cast<std::size_t>(box.width() + 1) * box.height(), 0);
    for (std::size_t i = 0; i + 1 < loop.size(); ++i) {
        const GridPoint a = loop[i];
        const GridPoint b = loop[i + 1];
        // Horizontal cracks never meet a horizontal ray through pixel centres.
        if (a.x != b.x) continue;
        // A crack between (x, y) and (x, y + 1) borders pixel row y, the smaller of the two. This
        // holds only for steps of length one.
        const std::int32_t row = std::min(a.y, b.y);
        // An empty result is an unambiguous signal, since a box of at least one pixel gives a
        // non-empty one.
        if (row < box.y0 || row >= box.y1 || a.x < box.x0 || a.x > box.x1) return {};  // outside the box
        crossings[static_cast<std::size_t>(row - box.y0) * (box.width() + 1) + (a.x - box.x0)] += b.y > a.y ? 1 : -1;
    }
    std::vector<int> winding(static_cast<std::size_t>(box.width()) * box.height(), 0);
    for (std::int32_t y = 0; y < box.height(); ++y) {
        int sum = 0;
        for (std::int32_t x = box.width() - 1; x >= 0; --x) {
            sum += crossings[static_cast<std::size_t>(y) * (box.width() + 1) + x + 1];
            winding[static_cast<std::size_t>(y) * box.width() + x] = sum;
        }
    }
    return winding;
}

::testing::AssertionResult checkEnclosedAreas(const Extraction& run, const LabelMap& map, std::int32_t labelCount) {
    // First pixel of each label in raster order: surface k belongs to label k + 1.
    std::vector<std::size_t> firstPixel(static_cast<std::size_t>(labelCount) + 1, map.labels.size());
    // Running backwards lets the smallest index be written last, so it is the one that stays. The
    // labels must already lie in 1..labelCount.
    for (std::size_t p = map.labels.size(); p-- > 0;) firstPixel[map.labels[p]] = p;
    if (run.surfaces.size() != static_cast<std::size_t>(labelCount))
        return ::testing::AssertionFailure() << run.surfaces.size() << " surfaces for " << labelCount << " labels";
    for (std::size_t k = 0; k < run.surfaces.size(); ++k) {
        // colorOfLabel gives different labels different colours here, so the colour shows which
        // label a surface belongs to.
        if (run.surfaces[k]->color() != colorOfLabel(static_cast<std::uint32_t>(k + 1)))
            return ::testing::AssertionFailure() << "surface " << k << " has the colour of another label";
        Box box{};
        // Only the piece holding the label's first pixel is expected. In a one-row map 1 2 1,
        // surface 0 must enclose the left pixel and not the right one.
        const std::vector<std::uint8_t> expected = enclosedBy(map, firstPixel[k + 1], box);
        Points loop;
        if (auto joined = surfaceLoop(run, k, loop); !joined) return joined;
        const std::vector<int> winding = windingOver(loop, box);
        if (winding.empty()) return ::testing::AssertionFailure() << "surface " << k << " leaves its region's box";
        for (std::int32_t y = box.y0; y < box.y1; ++y)
            for (std::int32_t x = box.x0; x < box.x1; ++x) {
                const int w = winding[box.index(x, y)];
                // The winding must be exactly 0 or 1, so a loop that runs counterclockwise (-1) or
                // twice around a pixel (2) fails as well. Pixels beyond the box need no test: a
                // loop that stays inside it cannot wind around them.
                if (w != expected[box.index(x, y)])
                    return ::testing::AssertionFailure() << "surface " << k << ": winding " << w << " at pixel (" << x
                                                         << "," << y << "), expected " << int{expected[box.index(x, y)]};
            }
    }
    return ::testing::AssertionSuccess();
}

// Feeds the chains in the order the surfaces traced them (each in its direction) to a
// fresh list and to the plain scan: both must answer alike, and give back the run's own
// list and references.
::testing::AssertionResult checkReplay(const Extraction& run) {
    ContourList list;
    std::vector<Points> stored;
    for (std::size_t k = 0; k < run.surfaces.size(); ++k)
        for (auto [position, forward] : run.refs(k)) {
            Points chain = run.contourPoints(position);
            // The list holds a chain in the direction of its first user; reversing it restores the
            // way this surface walked it.
            if (!forward) std::reverse(chain.begin(), chain.end());
            std::uint8_t indexedForward = 9;
            std::uint8_t linearForward = 9;
            std::uint32_t indexed = list.find(*contourOf(chain), indexedForward);
            const std::uint32_t linear = linearFind(stored, chain, linearForward);
            if (indexed != linear || indexedForward != linearForward)
                return ::testing::AssertionFailure() << "find gives " << indexed << "/" << int{indexedForward} << ", scan "
                                                     << linear << "/" << int{linearForward} << " for " << describe(chain);
            // A miss means that no earlier surface walked this chain, so it is stored as walked
            // and counts as forward. If it became position 3, the neighbour that later walks it
            // backwards must find 3 with flag 0.
            if (indexed == 0) {
                indexed = list.append(contourOf(chain));
                stored.push_back(chain);
                indexedForward = 1;
            }
            if (indexed != position || indexedForward != forward)
                return ::testing::AssertionFailure() << "replay of surface " << k << " gives " << indexed << "/"
                                                     << int{indexedForward} << " instead of " << position << "/" << forward;
        }
    // Equal sizes rule out contours in the run that no surface refers to, which the loop above
    // would not meet.
    if (list.size() != run.contours->size())
        return ::testing::AssertionFailure() << "replay stores " << list.size() << " contours, the run " << run.contours->size();
    return ::testing::AssertionSuccess();
}

// Painting each surface's enclosed pixels in surface order gives the label map back.
::testing::AssertionResult checkPainting(const Extraction& run, const LabelMap& map) {
    // Labels start at 1, so a pixel that no surface paints keeps 0 and fails the comparison at the
    // end.
    std::vector<qelv::Label> canvas(map.labels.size(), 0);
    for (std::size_t k = 0; k < run.surfaces.size(); ++k) {
        Points loop;
        if (auto joined = surfaceLoop(run, k, loop); !joined) return joined;
        // With the box covering the whole map, winding and canvas share the same index.
        // checkInvariants must have passed before, since a loop leaving the map would give an
        // empty winding.
        const Box box{0, 0, map.width, map.height};
        const std::vector<int> winding = windingOver(loop, box);
        // Later surfaces paint over earlier ones. A region lying in another's hole has its first
        // pixel later in raster order, so it comes later in the surfaces and covers the fill of
        // the region around it.
        for (std::size_t p = 0; p < canvas.size(); ++p)
            if (winding[p] != 0) canvas[p] = static_cast<qelv::Label>(k + 1);
    }
    for (std::size_t p = 0; p < canvas.size(); ++p)
        if (canvas[p] != map.labels[p])
            return ::testing::AssertionFailure() << "pixel " << p << " painted " << canvas[p] << ", label " << map.labels[p];
    return ::testing::AssertionSuccess();
}

// Noise draws a label for every pixel. Rectangles paints filled rectangles over a ground of label
// 1, the later ones covering the earlier.
enum class Kind { Noise, Rectangles };

struct MapFamily {
    const char* name;
    Kind kind;
    int maxSide;
    // Bounds the labels drawn, not the regions tested: once pieces get labels of their own, there
    // can be many more.
    int maxLabels;
    bool piecesOwnLabels;  // relabel 4-connected pieces, as segmentation delivers them
    int maps;
};

std::ostream& operator<<(std::ostream& out, const MapFamily& f) { return out << f.name; }

LabelMap randomMap(const MapFamily& family, std::mt19937& random) {
    LabelMap map;
    // The draws share one generator, so adding, dropping or reordering one changes this map and
    // all that follow it in the family.
    map.width = std::uniform_int_distribution<int>(1, family.maxSide)(random);
    map.height = std::uniform_int_distribution<int>(1, family.maxSide)(random);
    const int labelCount = std::uniform_int_distribution<int>(1, family.maxLabels)(random);
    std::uniform_int_distribution<int> anyLabel(1, labelCount);
    map.labels.assign(static_cast<std::size_t>(map.width) * map.height, 1);
    if (family.kind == Kind::Noise) {
        for (qelv::Label& label : map.labels) label = static_cast<qelv::Label>(anyLabel(random));
    } else {
        // Zero rectangles is allowed and leaves a map with a single label.
        const int rectangles = std::uniform_int_distribution<int>(0, 3 * labelCount)(random);
        for (int r = 0; r < rectangles; ++r) {
            const int x0 = std::uniform_int_distribution<int>(0, map.width - 1)(random);
            const int y0 = std::uniform_int_distribution<int>(0, map.height - 1)(random);
            // Drawing from x0 + 1 up to the width makes the rectangle at least one pixel wide and
            // keeps it on the map, as x1 itself is not painted.
            const int x1 = std::uniform_int_distribution<int>(x0 + 1, map.width)(random);
            const int y1 = std::uniform_int_distribution<int>(y0 + 1, map.height)(random);
            const auto label = static_cast<qelv::Label>(anyLabel(random));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) map.labels[static_cast<std::size_t>(y) * map.width + x] = label;
        }
    }
    return map;
}

class RandomMaps : public ::testing::TestWithParam<MapFamily> {};

TEST_P(RandomMaps, KeepTheContourInvariants) {
    const MapFamily& family = GetParam();
    // The side and label limits give each family its own maps: 20 and 2 add 2622 to the seed, 24
    // and 5 add 3149.
    std::mt19937 random(20261222u + static_cast<std::uint32_t>(family.maxSide * 131 + family.maxLabels));
    for (int n = 0; n < family.maps; ++n) {
        LabelMap map = randomMap(family, random);
        // A draw can miss some labels, so the map is renumbered without gaps before the image is
        // made; the returned count is the image's region count.
        const std::int32_t labelCount = family.piecesOwnLabels ? labelPieces(map) : renumber(map);
        auto run = extract(imageFromLabels(map.width, map.height, map.labels, labelCount));
        // Map n depends on the draws for the maps before it, so the message carries the family and
        // n, which are needed to reach it again.
        const std::string where = std::string(family.name) + " map " + std::to_string(n) + " (" +
                                  std::to_string(map.width) + "x" + std::to_string(map.height) + ", " +
                                  std::to_string(labelCount) + " labels)";
        // This comes first because the checks after it walk the loops and take unit steps on the
        // grid for granted.
        ASSERT_TRUE(checkInvariants(*run)) << where;
        ASSERT_TRUE(checkEnclosedAreas(*run, map, labelCount)) << where;
        ASSERT_TRUE(checkReplay(*run)) << where;
        // When a label may have several pieces, only the one with its first pixel is outlined, so
        // painting could not give back the rest.
        if (family.piecesOwnLabels) {
            ASSERT_TRUE(checkPainting(*run, map)) << where;
        }
    }
}

// Boundaries traced on several threads are stored in region order: the same contours in
// the same places and the same surfaces as one thread makes.
TEST_P(RandomMaps, SeveralThreadsStoreWhatOneStores) {
    const MapFamily& family = GetParam();
    // The base seed differs from the test above, so this one runs on other maps.
    std::mt19937 random(20261224u + static_cast<std::uint32_t>(family.maxSide * 131 + family.maxLabels));
    for (int n = 0; n < family.maps; ++n) {
        LabelMap map = randomMap(family, random);
        const std::int32_t labelCount = family.piecesOwnLabels ? labelPieces(map) : renumber(map);
        const std::string where = std::string(family.name) + " map " + std::to_string(n);
        // Each run gets its own Extraction, and so its own image, surfaces and list. threads must
        // be set before run, and it is 1 here because 0 would leave the choice to the extractor.
        auto one = std::make_unique<Extraction>(imageFromLabels(map.width, map.height, map.labels, labelCount));
        one->threads = 1;
        one->run();
        // Sides start at 1, so some maps have fewer regions than there are threads; the result
        // must be the same there too.
        for (const std::int32_t threads : {2, 5}) {
            auto several = std::make_unique<Extraction>(imageFromLabels(map.width, map.height, map.labels, labelCount));
            several->threads = threads;
            several->run();
            ASSERT_TRUE(sameExtraction(*several, *one)) << where << ", " << threads << " threads";
        }
    }
}

// Families with false keep scattered pieces under one label, while those with true also go through
// checkPainting. NoiseThinStrips has sides of 1 to 3, so maps one pixel wide or high come up
// often. LargeNoisePieces reaches 80 by 80, that is 6400 pixels, and runs just 10 maps.
INSTANTIATE_TEST_SUITE_P(
    Families, RandomMaps,
    ::testing::Values(MapFamily{"NoiseTwoLabels", Kind::Noise, 20, 2, false, 300},
                      MapFamily{"NoiseFewLabels", Kind::Noise, 24, 5, false, 300},
                      MapFamily{"NoiseManyLabels", Kind::Noise, 16, 40, false, 200},
                      MapFamily{"NoiseThinStrips", Kind::Noise, 3, 3, false, 300},
                      MapFamily{"NoisePieces", Kind::Noise, 24, 3, true, 200},
                      MapFamily{"RectanglesPieces", Kind::Rectangles, 32, 8, true, 200},
                      MapFamily{"RectanglesLabels", Kind::Rectangles, 32, 6, false, 200},
                      MapFamily{"LargeNoisePieces", Kind::Noise, 80, 4, true, 10}),
    [](const ::testing::TestParamInfo<MapFamily>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelv::test
