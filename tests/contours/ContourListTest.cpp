// Contour and ContourList: point storage, and find checked against a plain scan of the
// list in order (the reference the indexed look-up must agree with).
#include <gtest/gtest.h>

#include <random>

#include "ContourTestSupport.h"
#include "LinearFind.h"

namespace qelv::test {
namespace {

// Checks that a Contour hands its points back in order, then that ContourList finds stored chains
// by position and direction. Positions count from 1 and 0 means no match; the flag is 1 for the
// stored direction and also for no match, 0 for the reverse. A table of named cases fixes the
// expected answers for both find and linearFind, and the random test then uses linearFind as the
// reference. Flags start at 7 or 9, values that are not valid answers, so a find that leaves the
// flag unwritten shows up.
TEST(Contour, KeepsPointsInOrderAndCopiesThemOut) {
    auto contour = contourOf({{3, 0}, {3, 1}, {2, 1}, {2, 2}});
    EXPECT_EQ(contour->pointCount(), 4);
    EXPECT_EQ(contour->first(), (GridPoint{3, 0}));
    EXPECT_EQ(contour->second(), (GridPoint{3, 1}));
    EXPECT_EQ(contour->beforeLast(), (GridPoint{2, 1}));
    EXPECT_EQ(contour->last(), (GridPoint{2, 2}));
    // No point holds -1, so an entry that copyPoints leaves unwritten fails the comparisons below.
    std::int32_t xs[4] = {-1, -1, -1, -1};
    std::int32_t ys[4] = {-1, -1, -1, -1};
    EXPECT_EQ(contour->copyPoints(xs, ys), 4);
    EXPECT_EQ(std::vector<std::int32_t>(xs, xs + 4), (std::vector<std::int32_t>{3, 3, 2, 2}));
    EXPECT_EQ(std::vector<std::int32_t>(ys, ys + 4), (std::vector<std::int32_t>{0, 1, 1, 2}));
}

TEST(ContourList, AppendReturnsOneBasedPositions) {
    ContourList list;
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(list.append(contourOf({{0, 0}, {1, 0}})), 1u);
    EXPECT_EQ(list.append(contourOf({{1, 0}, {1, 1}})), 2u);
    EXPECT_EQ(list.size(), 2);
    // at counts from 0 while append counts from 1, so at(1) is the chain stored at position 2.
    EXPECT_EQ(describe(pointsOf(list.at(1))), "(1,0)->(1,1)");
}

// One row of the table: position is the expected one-based answer, 0 for no match, and forward the
// expected flag, which is 1 when nothing matches.
struct FindCase {
    const char* name;
    std::vector<Points> stored;
    Points query;
    std::uint32_t position;
    int forward;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FindCase& c) { return out << c.name; }

class ContourListFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(ContourListFind, AnswersAsTheScanInListOrder) {
    const FindCase& c = GetParam();
    ContourList list;
    for (const Points& points : c.stored) list.append(contourOf(points));
    std::uint8_t forward = 7;
    EXPECT_EQ(list.find(*contourOf(c.query), forward), c.position) << c.name;
    EXPECT_EQ(forward, c.forward) << c.name;
    std::uint8_t linearForward = 7;
    // The reference is held to the same table, so a mistake in linearFind cannot pass unseen into
    // the random test, which has no other source of answers.
    EXPECT_EQ(linearFind(c.stored, c.query, linearForward), c.position) << c.name << " (reference)";
    EXPECT_EQ(linearForward, c.forward) << c.name << " (reference)";
}

const Points kChain{{1, 0}, {1, 1}, {1, 2}, {2, 2}};
const Points kChainReversed{{2, 2}, {1, 2}, {1, 1}, {1, 0}};
// Same two nodes, leaving (1,0) by another crack: a different chain.
const Points kOtherWay{{1, 0}, {2, 0}, {2, 1}, {2, 2}};
// A loop starts and ends at one node, so its ends cannot tell the two directions apart. The first
// crack does: kLoop leaves (0,0) for (1,0), kLoopReversed for (0,1).
const Points kLoop{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
const Points kLoopReversed{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};

// The lowest position wins, whichever direction matches. In TwoPoints the query (0,1)->(0,0)
// equals the second chain exactly, yet the answer is 1 with flag 0, because the first chain
// matches it reversed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContourListFind,
    ::testing::Values(
        FindCase{"EmptyList", {}, kChain, 0, 1},
        FindCase{"SameWay", {kOtherWay, kChain}, kChain, 2, 1},
        FindCase{"Reversed", {kOtherWay, kChain}, kChainReversed, 2, 0},
        FindCase{"SameNodesOtherCrack", {kChain}, kOtherWay, 0, 1},
        FindCase{"OtherCrackReversed", {kChainReversed}, kOtherWay, 0, 1},
        // Only the ends and the crack leaving the start node are compared.
        FindCase{"MiddleNotCompared", {{{1, 0}, {1, 1}, {2, 1}, {2, 2}}}, kChain, 1, 1},
        FindCase{"FirstMatchWinsForward", {kChain, kChain}, kChain, 1, 1},
        FindCase{"FirstMatchWinsReversedBeforeForward", {kChainReversed, kChain}, kChain, 1, 0},
        FindCase{"FirstMatchWinsForwardBeforeReversed", {kChain, kChainReversed}, kChain, 1, 1},
        FindCase{"LoopReversedStoredFirst", {kLoopReversed, kLoop}, kLoop, 1, 0},
        FindCase{"LoopReversed", {kLoop}, kLoopReversed, 1, 0},
        FindCase{"LoopOtherStart", {kLoop}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}, 0, 1},
        FindCase{"TwoPoints", {{{0, 0}, {0, 1}}, {{0, 1}, {0, 0}}}, {{0, 1}, {0, 0}}, 1, 0}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// Random short chains on a tiny grid collide often, with many stored contours sharing
// ends; after every append the index must answer every query as the scan does.
TEST(ContourList, IndexedFindAgreesWithTheScanOnRandomChains) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> coordinate(0, 2);
        std::uniform_int_distribution<int> length(2, 4);
        auto randomChain = [&] {
            Points points(static_cast<std::size_t>(length(random)));
            // The points are drawn independently, so a chain may jump or repeat a node; find has
            // to agree with the scan on these too.
            for (GridPoint& p : points) p = GridPoint{coordinate(random), coordinate(random)};
            return points;
        };
        ContourList list;
        std::vector<Points> stored;
        // Queries come before the append, so round 0 asks an empty list and round r a list of r
        // chains.
        for (int round = 0; round < 600; ++round) {
            for (int query = 0; query < 8; ++query) {
                const Points chain = randomChain();
                std::uint8_t forward = 9;
                std::uint8_t expectedForward = 9;
                const std::uint32_t expected = linearFind(stored, chain, expectedForward);
                ASSERT_EQ(list.find(*contourOf(chain), forward), expected) << "seed " << seed << ", query " << describe(chain);
                ASSERT_EQ(forward, expectedForward) << "seed " << seed << ", query " << describe(chain);
            }
            const Points chain = randomChain();
            // Pushing first makes stored.size() the one-based position that append must return.
            // Repeated chains are appended as well, so the list must not merge equal ones.
            stored.push_back(chain);
            ASSERT_EQ(list.append(contourOf(chain)), stored.size());
        }
    }
}

// Far coordinates, including negative and large ones, are keys like any other.
TEST(ContourList, FindsChainsAnywhereOnTheGrid) {
    ContourList list;
    const Points far{{70000, 123456}, {70001, 123456}, {70001, 123457}};
    const Points negative{{-1, -5}, {-1, -4}};
    list.append(contourOf(negative));
    list.append(contourOf(far));
    std::uint8_t forward = 9;
    // This is far walked backwards, hence position 2 with flag 0. Its coordinates do not fit in 16
    // bits, so a key cut to that width would lose part of them.
    EXPECT_EQ(list.find(*contourOf({{70001, 123457}, {70001, 123456}, {70000, 123456}}), forward), 2u);
    EXPECT_EQ(forward, 0);
    EXPECT_EQ(list.find(*contourOf(negative), forward), 1u);
    EXPECT_EQ(forward, 1);
}

// A chain of fewer than two points names no crack: nothing matches it.
TEST(ContourList, ChainOfOnePointMatchesNothing) {
    ContourList list;
    // The stored chain starts and ends at the query's single node, so comparing ends alone would
    // report a match.
    list.append(contourOf({{0, 0}, {0, 0}}));
    std::uint8_t forward = 9;
    EXPECT_EQ(list.find(*contourOf({{0, 0}}), forward), 0u);
    EXPECT_EQ(forward, 1);
}

}  // namespace
}  // namespace qelv::test
