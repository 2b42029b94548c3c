// Fitting one contour: smoothing, tolerance, the recursive split, the error measure,
// Newton's refinement and straightening.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FittingFixtures.h"
#include "qelv/fitting/BezierSegment.h"
#include "qelv/fitting/CurveFitter.h"
#include "qelv/fitting/linalg/Matrix.h"
#include "qelv/fitting/linalg/Vector.h"

namespace qelv {
namespace {

using test::Chain;
using test::fromPoints;

// Several tests pass a temporary chain, which is gone when their statement ends. Their later calls
// to segments(), maxError() or simplifySegments() therefore rely on the fitter not reading xs and
// ys after construction.
CurveFitter fit(const Chain& chain, float absTolerance = 0.0f, float relFactor = 0.25f) {
    return CurveFitter(chain.xs.data(), chain.ys.data(), chain.count(), absTolerance, relFactor);
}

// Pairs the two parallel arrays. The index is not checked, so i must be below the point count.
FloatPoint smoothed(const CurveFitter& f, std::size_t i) { return {f.smoothedX()[i], f.smoothedY()[i]}; }

// Exact comparison on purpose: it asks whether the inner control points sit on the end points, not
// whether the curve is flat. A flat piece with its inner points at the thirds of the chord gives
// false.
bool isStraight(const BezierSegment& s) { return s.p1 == s.p0 && s.p2 == s.p3; }

// The index of the smoothed point at which each segment ends, walking the chain from
// its first point: each segment must start where the previous one ended and end at a
// later smoothed point.
std::vector<std::size_t> segmentEnds(const CurveFitter& f, const std::string& name) {
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (const BezierSegment& s : f.segments()) {
        EXPECT_EQ(s.p0, smoothed(f, at)) << name << ": segment " << ends.size() << " does not start where the last ended";
        // The search starts one past the segment's start, so each segment must advance by at least
        // one step. On a closed contour fitted in one piece, p3 equals point 0 but is matched at a
        // later index. The first match is taken.
        std::size_t j = at + 1;
        while (j < f.smoothedX().size() && !(smoothed(f, j) == s.p3)) ++j;
        // When no point matches, j stops at the size of the chain, which is what this check
        // catches.
        EXPECT_LT(j, f.smoothedX().size()) << name << ": segment " << ends.size() << " ends off the chain";
        ends.push_back(j);
        at = j;
    }
    return ends;
}

// Interior points are weighted 1-2-1 over four: x at index 1 is (0 + 2*1 + 1) / 4 = 0.75. Reading
// the already smoothed left neighbour would show at index 2, where x would be (0.75 + 2 + 2) / 4 =
// 1.1875 instead of 1.25. Quarters are exact in float, so the arrays can be compared with
// equality.
TEST(CurveFitterSmoothing, InteriorPointsFromTheUnsmoothedNeighboursEndsUnchanged) {
    const Chain chain = fromPoints({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}});
    const CurveFitter f = fit(chain);
    const std::vector<float> xs = {0.0f, 0.75f, 1.25f, 1.75f, 2.0f};
    const std::vector<float> ys = {0.0f, 0.25f, 0.75f, 1.25f, 2.0f};
    EXPECT_EQ(f.smoothedX(), xs);
    EXPECT_EQ(f.smoothedY(), ys);
}

TEST(CurveFitterTolerance, AbsolutePlusSquareRootOfTheWholeCountTimesRelative) {
    // The counts are perfect squares, so the expected values are exact: for "both", 1.0 + sqrt(16)
    // * 0.5 = 3.0.
    struct Case { const char* name; std::int32_t count; float abs, rel; double expected; };
    for (const Case& c : {Case{"100 points, defaults", 100, 0.0f, 0.25f, 2.5}, Case{"400 points, defaults", 400, 0.0f, 0.25f, 5.0},
                          Case{"absolute only", 9, 1.5f, 0.0f, 1.5}, Case{"both", 16, 1.0f, 0.5f, 3.0}}) {
        const Chain chain = test::noisyStaircase(c.count, 7);
        // The expected tolerance follows from the number of points, so a chain of another length
        // would make the next check meaningless.
        ASSERT_EQ(chain.count(), c.count) << c.name;
        EXPECT_EQ(fit(chain, c.abs, c.rel).tolerance(), c.expected) << c.name;
    }
    // The relative part is stored as a float: sqrt(3) * 0.25 rounded.
    const Chain three = fromPoints({{0, 0}, {1, 0}, {1, 1}});
    EXPECT_EQ(fit(three).tolerance(), static_cast<double>(static_cast<float>(std::sqrt(3.0) * 0.25)));
}

TEST(CurveFitterShapes, TwoPointsGiveOneStraightSegment) {
    const CurveFitter f = fit(fromPoints({{3, 4}, {3, 5}}));
    ASSERT_EQ(f.segments().size(), 1u);
    const BezierSegment& s = f.segments()[0];
    EXPECT_EQ(s.p0, (FloatPoint{3, 4}));
    EXPECT_EQ(s.p1, (FloatPoint{3, 4}));
    EXPECT_EQ(s.p2, (FloatPoint{3, 5}));
    EXPECT_EQ(s.p3, (FloatPoint{3, 5}));
    // A one-step piece is described by its control points alone: its coefficients stay zero even
    // though its end points differ.
    for (const FloatPoint k : {s.k3, s.k2, s.k1, s.k0}) EXPECT_EQ(k, (FloatPoint{0, 0}));
}

TEST(CurveFitterShapes, ThreePointsGiveOneThreePointSegmentBendingTowardTheMiddle) {
    const CurveFitter f = fit(fromPoints({{0, 0}, {1, 0}, {1, 1}}));
    ASSERT_EQ(f.segments().size(), 1u);
    const BezierSegment& s = f.segments()[0];
    // The middle point is already smoothed: x = (0 + 2*1 + 1) / 4 = 0.75 and y = (0 + 2*0 + 1) / 4
    // = 0.25. The curve bends toward this point, not toward the input (1, 0).
    const FloatPoint first{0, 0}, middle{0.75f, 0.25f}, last{1, 1};
    EXPECT_EQ(smoothed(f, 1), middle);
    EXPECT_EQ(s.p0, first);
    EXPECT_EQ(s.p3, last);
    EXPECT_EQ(s.evaluate(0.0), first);
    EXPECT_EQ(s.evaluate(1.0), last);
    // The quadratic with control point Pm: S(1/2) = Pf/4 + Pm/2 + Pl/4, short of Pm.
    EXPECT_EQ(s.evaluate(0.5), (FloatPoint{0.625f, 0.375f}));
    // Raised to a cubic: P1 = Pf + 2/3 (Pm - Pf), P2 = Pl + 2/3 (Pm - Pl).
    EXPECT_FLOAT_EQ(s.p1.x, 0.5f);
    // From Pf = (0, 0) and Pm.y = 0.25 comes 2/3 * 0.25 = 1/6. Sixths have no exact float, hence
    // the comparison with a few units of rounding allowed.
    EXPECT_FLOAT_EQ(s.p1.y, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(s.p2.x, 5.0f / 6.0f);
    EXPECT_FLOAT_EQ(s.p2.y, 0.5f);
    // Raising a quadratic to a cubic adds control points but no cubic term, so k3 stays exactly
    // zero.
    EXPECT_EQ(s.k3, (FloatPoint{0, 0}));
}

// Four points make the shortest range that goes through least squares: two interior points for two
// unknown coefficients per axis. Evenly spaced collinear points are unchanged by smoothing, for
// example (0 + 2*1 + 2) / 4 = 1, so nothing deviates from the chord and k3 and k2 must vanish.
TEST(CurveFitterShapes, FourCollinearPointsGiveOneExactLeastSquaresSegment) {
    struct Case { const char* name; Chain chain; };
    const std::vector<Case> cases = {
        {"rightward", fromPoints({{0, 0}, {1, 0}, {2, 0}, {3, 0}})},
        {"leftward", fromPoints({{9, 5}, {8, 5}, {7, 5}, {6, 5}})},
        {"downward", fromPoints({{4, 1}, {4, 2}, {4, 3}, {4, 4}})},
        {"upward", fromPoints({{2, 7}, {2, 6}, {2, 5}, {2, 4}})},
    };
    for (const Case& c : cases) {
        CurveFitter f = fit(c.chain);
        ASSERT_EQ(f.segments().size(), 1u) << c.name;
        // A copy, because simplifySegments() below changes the stored segments in place and k1 is
        // compared with its earlier value.
        const BezierSegment s = f.segments()[0];
        EXPECT_EQ(s.k3, (FloatPoint{0, 0})) << c.name;
        EXPECT_EQ(s.k2, (FloatPoint{0, 0})) << c.name;
        const FloatPoint first{static_cast<float>(c.chain.xs[0]), static_cast<float>(c.chain.ys[0])};
        const FloatPoint last{static_cast<float>(c.chain.xs[3]), static_cast<float>(c.chain.ys[3])};
        EXPECT_EQ(s.p0, first) << c.name;
        EXPECT_EQ(s.p3, last) << c.name;
        // Inner control points on the chord, at its thirds.
        for (const auto& [p, third] : {std::pair{s.p1, 1.0f}, std::pair{s.p2, 2.0f}}) {
            EXPECT_FLOAT_EQ(p.x, first.x + (last.x - first.x) * third / 3.0f) << c.name;
            EXPECT_FLOAT_EQ(p.y, first.y + (last.y - first.y) * third / 3.0f) << c.name;
        }
        // Both inner points lie on the chord, so the measure is about 0 and below the limit of
        // 0.5. Straightening then moves them from the thirds onto the end points.
        f.simplifySegments(0.5f);
        const BezierSegment& straightened = f.segments()[0];
        EXPECT_EQ(straightened.p1, first) << c.name;
        EXPECT_EQ(straightened.p2, last) << c.name;
        EXPECT_EQ(straightened.k1, s.k1) << c.name << ": coefficients keep their values";
    }
}

// With no tolerance, any interior error forces a split, so recursion normally ends at pieces of
// one or two steps, which are built without least squares. The walk recovers each piece's index
// range from segmentEnds(), since the segments themselves carry only coordinates.
TEST(CurveFitterShapes, ZeroTolerancesLeaveOnlySegmentsOfOneAndTwoSteps) {
    struct Case { const char* name; Chain chain; bool expectOnlyShort; };
    const std::vector<Case> cases = {
        {"noisy staircase", test::noisyStaircase(300, 11), false},
        {"circle arc", test::circleArc(50, 50, 30, 0.1, 2.9), false},
        {"wiggle", fromPoints({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {5, 2}, {5, 1}}), true},
    };
    for (const Case& c : cases) {
        const CurveFitter f = fit(c.chain, 0.0f, 0.0f);
        const std::vector<std::size_t> ends = segmentEnds(f, c.name);
        ASSERT_FALSE(ends.empty()) << c.name;
        EXPECT_EQ(ends.back(), static_cast<std::size_t>(c.chain.count() - 1)) << c.name;
        std::size_t start = 0;
        std::size_t shortSegments = 0;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const std::size_t steps = ends[i] - start;
            // One and two steps are the direct cases, a straight piece and a three-point piece.
            // From three steps on, the piece came from least squares and maxError() must explain
            // why it was not split.
            if (steps >= 3) {
                // Only a range without any interior error may stay longer.
                const auto [error, worst] = f.maxError(f.segments()[i], static_cast<std::int32_t>(start), static_cast<std::int32_t>(ends[i]));
                EXPECT_EQ(error, 0.0) << c.name << ": segment " << i << " spans " << steps << " steps";
                EXPECT_EQ(worst, -1) << c.name << ": segment " << i;
            } else {
                ++shortSegments;
            }
            if (steps == 1) {
                EXPECT_TRUE(isStraight(f.segments()[i])) << c.name << ": segment " << i;
            }
            start = ends[i];
        }
        // Rules out the trivial way to pass, a contour covered mostly by long pieces. The division
        // rounds down, so 11 segments need at least 6 short ones.
        EXPECT_GT(shortSegments, ends.size() / 2) << c.name;
        if (c.expectOnlyShort) {
            EXPECT_EQ(shortSegments, ends.size()) << c.name;
        }
    }
}

// With a tolerance of zero a range whose interior fits exactly has no point to split
// at; it is accepted as it is.
TEST(CurveFitterShapes, ZeroToleranceAcceptsARangeWithoutInteriorError) {
    const CurveFitter f = fit(fromPoints({{0, 0}, {1, 0}, {2, 0}, {3, 0}}), 0.0f, 0.0f);
    ASSERT_EQ(f.segments().size(), 1u);
    EXPECT_EQ(f.segments()[0].p3, (FloatPoint{3, 0}));
    // An index of -1 means that no interior point had an error above zero, so there is nowhere to
    // split.
    EXPECT_EQ(f.maxError(f.segments()[0], 0, 3), (std::pair<double, std::int32_t>{0.0, -1}));
}

TEST(CurveFitterShapes, EveryContourKeepsItsEndPointsAndItsJoints) {
    struct Case { const char* name; Chain chain; float abs, rel; };
    const std::vector<Case> cases = {
        {"closed circle", test::circleArc(40, 40, 25, 0, 2 * 3.14159265358979), 0.0f, 0.25f},
        {"quarter arc", test::circleArc(10, 10, 60, 0, 1.5707963), 0.0f, 0.25f},
        {"staircase, defaults", test::noisyStaircase(2000, 3), 0.0f, 0.25f},
        {"staircase, tight", test::noisyStaircase(500, 5), 0.1f, 0.0f},
        {"staircase, loose", test::noisyStaircase(500, 9), 5.0f, 1.0f},
        {"one step", fromPoints({{5, 5}, {6, 5}}), 0.0f, 0.25f},
    };
    for (const Case& c : cases) {
        CurveFitter f = fit(c.chain, c.abs, c.rel);
        // Straightening runs before the checks so that they cover it too: it may move p1 and p2
        // but must leave p0 and p3 alone, or the joints would open.
        f.simplifySegments(0.5f);
        const auto& segments = f.segments();
        ASSERT_FALSE(segments.empty()) << c.name;
        const std::size_t n = c.chain.xs.size();
        // The end points are not smoothed, so they equal the integer input converted to float,
        // with no rounding allowance needed.
        EXPECT_EQ(segments.front().p0, (FloatPoint{static_cast<float>(c.chain.xs[0]), static_cast<float>(c.chain.ys[0])})) << c.name;
        EXPECT_EQ(segments.back().p3, (FloatPoint{static_cast<float>(c.chain.xs[n - 1]), static_cast<float>(c.chain.ys[n - 1])})) << c.name;
        for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_EQ(segments[i].p0, segments[i - 1].p3) << c.name << ": joint " << i;
    }
}

// Every accepted least-squares piece keeps its interior points within the tolerance.
TEST(CurveFitterShapes, AcceptedPiecesAreWithinTolerance) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const Chain chain = test::noisyStaircase(800, seed);
        const CurveFitter f = fit(chain);
        const std::vector<std::size_t> ends = segmentEnds(f, "seed " + std::to_string(seed));
        std::size_t start = 0;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            // Shorter pieces are skipped because the tolerance does not govern them. A three-point
            // piece misses its own middle point by design: it passes through (0.625, 0.375) where
            // the smoothed point is (0.75, 0.25).
            if (ends[i] - start >= 3) {
                const auto [error, worst] = f.maxError(f.segments()[i], static_cast<std::int32_t>(start), static_cast<std::int32_t>(ends[i]));
                EXPECT_LT(error, f.tolerance()) << "seed " << seed << ", segment " << i;
            }
            start = ends[i];
        }
        // Keeps the test from passing with nothing checked. Here 800 / 3 gives 266, and at most
        // 265 pieces must span 799 steps, so at least one piece has more than three steps and went
        // through the check above.
        EXPECT_LT(f.segments().size(), static_cast<std::size_t>(chain.count() / 3)) << "seed " << seed;
    }
}

TEST(CurveFitterError, TiesSplitAtTheEarliestPoint) {
    // Smoothed: (0,0), (0.25,0.75), (0.75,0.75), (1,0); both interior points lie 0.75
    // from the chord line.
    const CurveFitter f = fit(fromPoints({{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
    // Zero coefficients for the cubic and quadratic terms leave the plain chord from (0, 0) to (1,
    // 0).
    const BezierSegment chord = BezierSegment::leastSquares({0, 0}, {1, 0}, {0, 0}, {0, 0});
    const auto [error, worst] = f.maxError(chord, 0, 3);
    EXPECT_EQ(error, 0.75);
    // Index 2 has the same error. Point 1 wins because a later point must be strictly worse to
    // replace it, which keeps the split position well defined.
    EXPECT_EQ(worst, 1);
}

TEST(CurveFitterError, DistancesThatAreNotNumbersNeverWin) {
    const CurveFitter f = fit(fromPoints({{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cubic coefficient makes every point of the curve NaN. A comparison with NaN is false, so
    // no distance replaces the starting values of 0 and -1.
    const BezierSegment broken = BezierSegment::leastSquares({0, 0}, {1, 0}, {nan, nan}, {0, 0});
    const auto [error, worst] = f.maxError(broken, 0, 3);
    EXPECT_EQ(error, 0.0);
    EXPECT_EQ(worst, -1);
}

// Newton's method looks for a parameter where the curve is perpendicular to the line to the point,
// starting at t0. That is a stationary distance near t0, not necessarily the smallest one: for
// (0.5, 0.75) the vertex at t = 0.5 gives 1.0, while t = 0.5 ± 0.707 would give about 0.866. The
// start value therefore decides which foot is found.
TEST(BezierDistance, NewtonFindsTheFootOfThePerpendicular) {
    // The parabola y = x^2 - x over x in [0, 1] (K2 = (0, 1), K1 = (1, -1)).
    const BezierSegment s = BezierSegment::leastSquares({0, 0}, {1, 0}, {0, 0}, {0, 1});
    struct Case { const char* name; FloatPoint p; float t0; double expected; double tolerance; };
    for (const Case& c : {Case{"on the curve", {0.5f, -0.25f}, 0.3f, 0.0, 1e-6},
                          Case{"above the vertex", {0.5f, 0.75f}, 0.45f, 1.0, 1e-6},
                          Case{"below the vertex", {0.5f, -1.0f}, 0.45f, 0.75, 1e-6}}) {
        EXPECT_NEAR(s.distanceTo(c.p, c.t0), c.expected, c.tolerance) << c.name;
    }
    // Not confined to [0, 1]: the nearest point of the extended line lies beyond P3.
    const BezierSegment line = BezierSegment::leastSquares({0, 0}, {2, 0}, {0, 0}, {0, 0});
    // The foot is at t = 1.5, straight below (3, 1). Clamping t to 1 would measure to (2, 0) and
    // give about 1.414.
    EXPECT_DOUBLE_EQ(line.distanceTo({3.0f, 1.0f}, 0.9f), 1.0);
}

struct StraightenCase {
    const char* name;
    FloatPoint p0, p1, p2, p3;
    float limit;
    bool straightened;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same one
// as StraightenCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const StraightenCase& c, std::ostream* os) { *os << c.name; }

class StraightenTest : public ::testing::TestWithParam<StraightenCase> {};

TEST_P(StraightenTest, FollowsTheSideRuleAndTheLimit) {
    const StraightenCase& c = GetParam();
    BezierSegment s;
    s.p0 = c.p0;
    s.p1 = c.p1;
    s.p2 = c.p2;
    s.p3 = c.p3;
    // An arbitrary value that does not match the control points, so any recomputation of the
    // coefficients by straighten() would be noticed.
    s.k1 = {1.5f, -2.5f};
    s.straighten(c.limit);
    EXPECT_EQ(s.p0, c.p0) << c.name;
    EXPECT_EQ(s.p3, c.p3) << c.name;
    EXPECT_EQ(s.k1, (FloatPoint{1.5f, -2.5f})) << c.name;
    if (c.straightened) {
        EXPECT_EQ(s.p1, c.p0) << c.name;
        EXPECT_EQ(s.p2, c.p3) << c.name;
    } else {
        // NaN never equals itself, so a case with a NaN control point could not pass through this
        // branch; the one in the table expects straightening.
        EXPECT_EQ(s.p1, c.p1) << c.name;
        EXPECT_EQ(s.p2, c.p2) << c.name;
    }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The measure sums the distances of p1 and p2 from the chord, then divides by 12 when they lie on
// opposite sides and multiplies by 0.375 otherwise. A point on the chord counts as the same side:
// 1 px gives 0.375 and passes 0.5, 2 px gives 0.75 and does not. The measure must be strictly
// below the limit, so 0 against 0 keeps the piece. A NaN measure straightens, so rewriting the
// comparison the other way round would change that case. Coinciding end points rule out
// straightening whatever the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, StraightenTest,
    ::testing::Values(
        // 2 px on opposite sides: (2 + 2) / 12 = 0.333 < 0.5.
        StraightenCase{"opposite sides at 2 px", {0, 0}, {3, 2}, {7, -2}, {10, 0}, 0.5f, true},
        // 2 px on one side: (2 + 2) * 0.375 = 1.5.
        StraightenCase{"same side at 2 px", {0, 0}, {3, 2}, {7, 2}, {10, 0}, 0.5f, false},
        StraightenCase{"opposite sides, vertical chord", {4, 0}, {6, 3}, {2, 6}, {4, 9}, 0.5f, true},
        StraightenCase{"opposite sides at 4 px", {0, 0}, {3, 4}, {7, -4}, {10, 0}, 0.5f, false},
        StraightenCase{"same side, limit above 1.5", {0, 0}, {3, 2}, {7, 2}, {10, 0}, 1.6f, true},
        StraightenCase{"one point on the chord", {0, 0}, {3, 0}, {7, 1}, {10, 0}, 0.5f, true},
        StraightenCase{"one on the chord, other at 2 px", {0, 0}, {3, 0}, {7, 2}, {10, 0}, 0.5f, false},
        StraightenCase{"closed piece is never straightened", {1, 1}, {1.1f, 1}, {1, 1.1f}, {1, 1}, 1e9f, false},
        StraightenCase{"measure that is not a number", {0, 0}, {kNaN, 2}, {7, 2}, {10, 0}, 0.5f, true},
        StraightenCase{"limit zero keeps a flat piece", {0, 0}, {3, 0}, {7, 0}, {10, 0}, 0.0f, false}),
    [](const ::testing::TestParamInfo<StraightenCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them to
        // be unique. "opposite sides at 2 px" becomes "opposite_sides_at_2_px", so two names
        // differing only in punctuation would collide.
        std::string name = info.param.name;
        for (char& ch : name) {
            // isalnum() is undefined for negative values, which a plain char can hold, hence the
            // cast.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(CurveFitterShapes, AClosedContourIsNeverStraightened) {
    // A one-pixel loop fitted in one piece (the absolute tolerance is generous): its
    // first and last points coincide, so the piece stays curved at any limit.
    CurveFitter f = fit(fromPoints({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}), 100.0f, 0.0f);
    ASSERT_EQ(f.segments().size(), 1u);
    const BezierSegment before = f.segments()[0];
    // These two checks secure the premise: the piece is closed, and its inner point is off the end
    // point. Otherwise unchanged control points would prove nothing.
    ASSERT_EQ(before.p0, before.p3);
    ASSERT_FALSE(before.p1 == before.p0);
    f.simplifySegments(1e9f);
    EXPECT_EQ(f.segments()[0].p1, before.p1);
    EXPECT_EQ(f.segments()[0].p2, before.p2);
}

// Repeated points never come from contour extraction; the fitter still returns finite
// pieces that join, rather than pieces with undefined control points.
TEST(CurveFitterShapes, CoincidentPointsStillGiveFinitePieces) {
    // Equal points give a total arc length of zero, so dividing a step by it would yield 0/0. The
    // single point has no step at all, yet must still produce a segment.
    struct Case { const char* name; Chain chain; };
    const std::vector<Case> cases = {
        {"all the same", fromPoints({{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}})},
        {"one point", fromPoints({{3, 4}})},
    };
    for (const Case& c : cases) {
        const CurveFitter f = fit(c.chain);
        ASSERT_FALSE(f.segments().empty()) << c.name;
        for (const BezierSegment& s : f.segments()) {
            for (const FloatPoint p : {s.p0, s.p1, s.p2, s.p3}) {
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.name;
            }
        }
        EXPECT_EQ(f.segments().front().p0, (FloatPoint{static_cast<float>(c.chain.xs[0]), static_cast<float>(c.chain.ys[0])})) << c.name;
        EXPECT_EQ(f.segments().back().p3, f.segments().front().p0) << c.name;
    }
    // An empty chain is the one input here that yields no segments, so callers cannot assume that
    // front() exists.
    EXPECT_TRUE(fit(Chain{}).segments().empty());
}

// FNV-1a over the bit patterns of every stored float of every segment.
std::uint64_t fingerprint(const std::vector<BezierSegment>& segments, std::uint64_t hash) {
    // The field order is part of the result, so reordering it changes every recorded hash. The
    // caller supplies the starting value.
    for (const BezierSegment& s : segments) {
        for (const FloatPoint p : {s.p0, s.p1, s.p2, s.p3, s.k3, s.k2, s.k1, s.k0}) {
            for (const float v : {p.x, p.y}) {
                std::uint32_t bits;
                // Copying the bits tells apart what == would not, such as 0.0 and -0.0, and lets a
                // NaN match an identical NaN.
                std::memcpy(&bits, &v, sizeof bits);
                for (int b = 0; b < 4; ++b) {
                    // Shifting takes the bytes from low to high by value, so the result does not
                    // depend on the byte order of the machine.
                    hash ^= (bits >> (8 * b)) & 0xffu;
                    hash *= 0x100000001b3ull;
                }
            }
        }
    }
    return hash;
}

// The same contours give the same floats, bit for bit, on every platform and compiler
// (the 32-bit Windows build runs this too). The contours come from integer arithmetic
// only. A deliberate change of the fitting changes these values: print them from the
// failure message and review the change.
TEST(CurveFitterReproducibility, FixedContoursGiveFixedBits) {
    // The expected segment count and hash describe the state after simplifySegments(limit), not
    // the raw fit.
    struct Case { const char* name; test::Chain chain; float abs, rel, limit; std::size_t segments; std::uint64_t hash; };
    const std::vector<Case> cases = {
        {"quarter circle r=40, defaults", test::integerQuarterCircle(3, 5, 40), 0.0f, 0.25f, 0.5f, 1, 0xab788bc1fb2c3337ull},
        {"quarter circle r=400, tight", test::integerQuarterCircle(0, 0, 400), 0.5f, 0.0f, 0.5f, 22, 0xc8e47df5bfe35042ull},
        {"staircase 3000, defaults", test::noisyStaircase(3000, 77), 0.0f, 0.25f, 0.5f, 5, 0x2167363905ee9851ull},
        {"staircase 3000, tight", test::noisyStaircase(3000, 78), 0.3f, 0.0f, 0.25f, 614, 0x82bf41a4626faa6bull},
        {"staircase 500, zero tolerance", test::noisyStaircase(500, 79), 0.0f, 0.0f, 0.5f, 313, 0x5c1b1c748ce6445cull},
    };
    for (const Case& c : cases) {
        CurveFitter f = fit(c.chain, c.abs, c.rel);
        f.simplifySegments(c.limit);
        const std::uint64_t hash = fingerprint(f.segments(), 0xcbf29ce484222325ull);
        // Compared apart from the hash to show the kind of change: a different count means other
        // splits, while the same count with a new hash means that only stored values moved.
        EXPECT_EQ(f.segments().size(), c.segments) << c.name;
        EXPECT_EQ(hash, c.hash) << c.name << ": 0x" << std::hex << hash;
    }
}

// The least-squares step written with the matrix kit, as the fitting once formed it:
// the reference that the fitter's allocation-free step must match bit for bit.
BezierSegment kitLeastSquares(const CurveFitter& f, std::int32_t first, std::int32_t last) {
    const std::vector<float>& xs = f.smoothedX();
    const std::vector<float>& ys = f.smoothedY();
    // Length of the step that ends at point i, so i must be at least 1. The floats are widened
    // first, and the differences and squares are formed in double.
    auto step = [&](std::int32_t i) {
        const double dx = static_cast<double>(xs[i]) - static_cast<double>(xs[i - 1]);
        const double dy = static_cast<double>(ys[i]) - static_cast<double>(ys[i - 1]);
        return std::sqrt(dx * dx + dy * dy);
    };
    // Floating-point addition depends on order, so summing from first to last is part of the
    // bit-for-bit contract.
    double arc = 0.0;
    for (std::int32_t i = first + 1; i <= last; ++i) arc += step(i);
    // Needs at least 2, that is, a range of three steps: a single row cannot determine two
    // unknowns and would make the normal matrix singular.
    const std::int32_t interior = last - first - 1;
    const double xf = xs[first], yf = ys[first], xl = xs[last], yl = ys[last];
    Matrix design(interior, 2);
    Vector rx(interior), ry(interior);
    double t = 0.0;
    for (std::int32_t k = 1; k <= interior; ++k) {
        // Chord-length parameter, accumulated from already divided steps. Dividing a running
        // length by arc would be equal on paper but could round differently. Three equal steps
        // give about 1/3 and 2/3.
        t = t + step(first + k) / arc;
        // Both basis functions are zero at t = 0 and t = 1, so whatever the coefficients, the
        // curve still starts and ends on the range's end points. At t = 0.5 the row is -0.375 and
        // -0.25.
        design(k, 1) = static_cast<float>(t * t * t - t);
        design(k, 2) = static_cast<float>(t * t - t);
        // The right-hand side is the point's offset from the chord at the same t, the part that
        // the two coefficients have to explain.
        rx(k) = static_cast<float>((static_cast<double>(xs[first + k]) - xf) - (xl - xf) * t);
        ry(k) = static_cast<float>((static_cast<double>(ys[first + k]) - yf) - (yl - yf) * t);
    }
    Matrix transposed(design);
    transposed.Transpose();
    Matrix normal = transposed * design;
    const double det = static_cast<double>(normal(1, 1)) * static_cast<double>(normal(2, 2)) -
                       static_cast<double>(normal(2, 1)) * static_cast<double>(normal(1, 2));
    // Saved because the next line overwrites (1,1), while the inverse still needs the old value
    // for (2,2). The two off-diagonal entries stay in place and only change sign and scale.
    const float n11 = normal(1, 1);
    normal(1, 1) = static_cast<float>(static_cast<double>(normal(2, 2)) / det);
    normal(1, 2) = static_cast<float>(-static_cast<double>(normal(1, 2)) / det);
    normal(2, 1) = static_cast<float>(-static_cast<double>(normal(2, 1)) / det);
    normal(2, 2) = static_cast<float>(static_cast<double>(n11) / det);
    // The grouping matters for the bits: the inverse is multiplied by the transposed matrix first,
    // then by the vector. Solving from the product of transposed and rx would round differently.
    const Vector cx = (normal * transposed) * rx;
    const Vector cy = (normal * transposed) * ry;
    // The solutions are per axis, while the segment wants them per power: element 1 of both forms
    // the cubic coefficient, element 2 the quadratic one.
    return BezierSegment::leastSquares({xs[first], ys[first]}, {xs[last], ys[last]}, {cx(1), cy(1)}, {cx(2), cy(2)});
}

// Ranges of three steps or more of a few contours, including one so far from the origin
// that its smoothed points collapse onto one float: its sums are not numbers, which the
// clamping rule turns into the bound on both paths alike.
TEST(CurveFitterLeastSquares, SameBitsAsTheMatrixKit) {
    struct Case { const char* name; Chain chain; };
    // Near 2000000000 adjacent floats are 128 apart, so the few units between the far points
    // vanish, every step has length 0 and t becomes 0/0.
    const std::vector<Case> cases = {
        {"quarter circle r=30", test::integerQuarterCircle(3, 5, 30)},
        {"staircase 120", test::noisyStaircase(120, 5)},
        {"far staircase", fromPoints({{2000000000, 2000000000}, {2000000001, 2000000000}, {2000000001, 2000000001},
                                      {2000000002, 2000000001}, {2000000002, 2000000002}, {2000000003, 2000000002}})},
    };
    for (const Case& c : cases) {
        const CurveFitter f = fit(c.chain);
        const std::int32_t n = c.chain.count();
        std::uint64_t ranges = 0;
        for (std::int32_t first = 0; first + 3 < n; ++first) {
            // The stride grows with the range, so short ranges are covered densely and long ones
            // sampled: the lengths run 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 19 and so on.
            for (std::int32_t last = first + 3; last < n; last += 1 + (last - first) / 8) {
                // Wrapped in one-element vectors because fingerprint() takes a list. Both sides
                // hash the same number of bytes, so any common starting value will do.
                const std::vector<BezierSegment> ours = {f.fitLeastSquares(first, last)};
                const std::vector<BezierSegment> kit = {kitLeastSquares(f, first, last)};
                ASSERT_EQ(fingerprint(ours, 0), fingerprint(kit, 0)) << c.name << " [" << first << ", " << last << "]";
                ++ranges;
            }
        }
        // A contour of fewer than four points would skip both loops and pass without comparing
        // anything.
        EXPECT_GT(ranges, 0u) << c.name;
    }
}

}  // namespace
}  // namespace qelv
