// Curve fitting of one contour: smoothing, chord-length parameters, recursive least-squares
// cubics split at the worst point, and straightening of nearly straight pieces.
//
// Arithmetic: intermediate values are doubles (float operands widened, evaluated left to
// right); smoothed points, matrix and vector elements, the error measure's parameters
// and the relative tolerance are stored as floats. Built without contraction
// (-ffp-contract=off), so every platform produces the same numbers.
#include "qelv/fitting/CurveFitter.h"

#include <cmath>

#include "qelv/fitting/linalg/ClampToFloat.h"

namespace qelv {

namespace {

// Contour coordinates are non-negative pixel corners, read as unsigned.
double coordinate(std::int32_t value) { return static_cast<double>(static_cast<std::uint32_t>(value)); }

bool isFinite(FloatPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool isFinite(const BezierSegment& s) {
    return isFinite(s.p1) && isFinite(s.p2) && isFinite(s.k3) && isFinite(s.k2) && isFinite(s.k1);
}

}  // namespace

CurveFitter::CurveFitter(const std::int32_t* xs, const std::int32_t* ys, std::int32_t count, float absTolerance,
                         float relFactor)
    : count_(count < 0 ? 0 : count), absTolerance_(absTolerance) {
    relTolerance_ = static_cast<float>(std::sqrt(static_cast<double>(count_)) * static_cast<double>(relFactor));
    if (count_ == 0) return;
    smooth(xs, ys);
    stepLengths_.assign(static_cast<std::size_t>(count_), 0.0);
    for (std::int32_t i = 1; i < count_; ++i) {
        const double dx = static_cast<double>(xs_[i]) - static_cast<double>(xs_[i - 1]);
        const double dy = static_cast<double>(ys_[i]) - static_cast<double>(ys_[i - 1]);
        stepLengths_[i] = std::sqrt(dx * dx + dy * dy);
    }
    scratch_.resize(4 * static_cast<std::size_t>(count_));
    fitRange(0, count_ - 1);
}

void CurveFitter::smooth(const std::int32_t* xs, const std::int32_t* ys) {
    xs_.resize(static_cast<std::size_t>(count_));
    ys_.resize(static_cast<std::size_t>(count_));
    // The end points stay where they are, so contours that meet at a node still meet.
    xs_[0] = static_cast<float>(coordinate(xs[0]));
    ys_[0] = static_cast<float>(coordinate(ys[0]));
    xs_[count_ - 1] = static_cast<float>(coordinate(xs[count_ - 1]));
    ys_[count_ - 1] = static_cast<float>(coordinate(ys[count_ - 1]));
    // Interior points: 0.25 / 0.5 / 0.25 of the unsmoothed neighbours.
    for (std::int32_t i = 1; i + 1 < count_; ++i) {
        xs_[i] = static_cast<float>(0.25 * coordinate(xs[i - 1]) + 0.5 * coordinate(xs[i]) + 0.25 * coordinate(xs[i + 1]));
        ys_[i] = static_cast<float>(0.25 * coordinate(ys[i - 1]) + 0.5 * coordinate(ys[i]) + 0.25 * coordinate(ys[i + 1]));
    }
}

double CurveFitter::arcLength(std::int32_t first, std::int32_t last) const {
    double length = 0.0;
    for (std::int32_t i = first + 1; i <= last; ++i) length += stepLengths_[i];
    return length;
}

void CurveFitter::fitRange(std::int32_t first, std::int32_t last) {
    const double tolerance = this->tolerance();
    // Ranges still to fit, the next one on top. Splitting pushes the right piece first
    // so that the left one is finished before it and the list stays in contour order.
    // An explicit stack, because a contour may split thousands of times in a row.
    std::vector<std::pair<std::int32_t, std::int32_t>> pending;
    pending.emplace_back(first, last);
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        const std::int32_t span = to - from;
        if (span <= 1) {
            // One step (or the single point of a one-point contour): a straight piece.
            segments_.push_back(BezierSegment::straight(pointAt(from), pointAt(to)));
            continue;
        }
        if (span == 2) {
            segments_.push_back(BezierSegment::threePoint(pointAt(from), pointAt(from + 1), pointAt(to)));
            continue;
        }
        const BezierSegment segment = fitLeastSquares(from, to);
        std::int32_t split;
        if (isFinite(segment)) {
            const auto [error, worst] = maxError(segment, from, to);
            // Accepted when within tolerance (a tolerance that is not a number accepts),
            // or when no interior point has a positive error, which only a tolerance of
            // zero or below can reject and which offers no point to split at.
            if (worst < 0 || !(error >= tolerance)) {
                segments_.push_back(segment);
                continue;
            }
            split = worst;
        } else {
            // Only points that coincide (never produced by contour extraction) make the
            // normal equations singular; halve the range rather than keep a broken piece.
            split = from + span / 2;
        }
        pending.emplace_back(split, to);
        pending.emplace_back(from, split);
    }
}

// The least-squares step of the matrix kit (design matrix X, N = XT X, its explicit 2 x 2
// inverse, c = (N^-1 XT) r), done without a matrix: the same products, each sum started
// at 0 and accumulated in double in the kit's order, every stored element passed through
// ClampToFloat. So the coefficients are the kit's bit for bit (a test compares them),
// and the step allocates nothing and touches no serial counter, so fitters may run on
// several threads at once.
BezierSegment CurveFitter::fitLeastSquares(std::int32_t first, std::int32_t last) const {
    const std::int32_t interior = last - first - 1;
    const double arc = arcLength(first, last);
    const double xf = static_cast<double>(xs_[first]), yf = static_cast<double>(ys_[first]);
    const double xl = static_cast<double>(xs_[last]), yl = static_cast<double>(ys_[last]);

    // Rows of X: the two basis functions t^3 - t and t^2 - t, which vanish at both ends;
    // r: the residuals of the chord S0(t) = Pf + (Pl - Pf) t. Entry k - 1 is point first + k.
    float* const a = scratch_.data();
    float* const b = a + count_;
    float* const rx = b + count_;
    float* const ry = rx + count_;
    double t = 0.0;  // chord-length parameter, summed in double
    double n11 = 0.0, n12 = 0.0, n21 = 0.0, n22 = 0.0;
    for (std::int32_t k = 0; k < interior; ++k) {
        t = t + stepLengths_[first + k + 1] / arc;
        a[k] = static_cast<float>(t * t * t - t);
        b[k] = static_cast<float>(t * t - t);
        rx[k] = static_cast<float>((static_cast<double>(xs_[first + k + 1]) - xf) - (xl - xf) * t);
        ry[k] = static_cast<float>((static_cast<double>(ys_[first + k + 1]) - yf) - (yl - yf) * t);
        // N = XT X, element by element as the kit's product sums them.
        const double ak = static_cast<double>(a[k]), bk = static_cast<double>(b[k]);
        n11 += ak * ak;
        n12 += ak * bk;
        n21 += bk * ak;
        n22 += bk * bk;
    }
    const float normal11 = ClampToFloat(n11), normal12 = ClampToFloat(n12);
    const float normal21 = ClampToFloat(n21), normal22 = ClampToFloat(n22);

    // Explicit 2 x 2 inverse. With two or more interior points at distinct parameters
    // the columns are independent, so the determinant is positive.
    const double det = static_cast<double>(normal11) * static_cast<double>(normal22) -
                       static_cast<double>(normal21) * static_cast<double>(normal12);
    const double inverse11 = static_cast<float>(static_cast<double>(normal22) / det);
    const double inverse12 = static_cast<float>(-static_cast<double>(normal12) / det);
    const double inverse21 = static_cast<float>(-static_cast<double>(normal21) / det);
    const double inverse22 = static_cast<float>(static_cast<double>(normal11) / det);

    // Column k of the 2 x M pseudo-inverse N^-1 XT, then its products with both residuals.
    double cx1 = 0.0, cx2 = 0.0, cy1 = 0.0, cy2 = 0.0;
    for (std::int32_t k = 0; k < interior; ++k) {
        const double ak = static_cast<double>(a[k]), bk = static_cast<double>(b[k]);
        double sum1 = 0.0;
        sum1 += inverse11 * ak;
        sum1 += inverse12 * bk;
        double sum2 = 0.0;
        sum2 += inverse21 * ak;
        sum2 += inverse22 * bk;
        const double p1 = static_cast<double>(ClampToFloat(sum1));
        const double p2 = static_cast<double>(ClampToFloat(sum2));
        const double rxk = static_cast<double>(rx[k]), ryk = static_cast<double>(ry[k]);
        cx1 += p1 * rxk;
        cx2 += p2 * rxk;
        cy1 += p1 * ryk;
        cy2 += p2 * ryk;
    }
    return BezierSegment::leastSquares(pointAt(first), pointAt(last), {ClampToFloat(cx1), ClampToFloat(cy1)},
                                       {ClampToFloat(cx2), ClampToFloat(cy2)});
}

std::pair<double, std::int32_t> CurveFitter::maxError(const BezierSegment& segment, std::int32_t first,
                                                      std::int32_t last) const {
    const double arc = arcLength(first, last);
    double maximum = 0.0;
    std::int32_t split = -1;
    float t = 0.0f;  // the parameters of the error measure are stored as floats
    for (std::int32_t i = first + 1; i <= last - 1; ++i) {
        t = static_cast<float>(static_cast<double>(t) + stepLengths_[i] / arc);
        const double error = segment.distanceTo(pointAt(i), t);
        // Strictly greater: the earliest of equally bad points wins, and a distance that
        // is not a number never does.
        if (error > maximum) {
            maximum = error;
            split = i;
        }
    }
    return {maximum, split};
}

void CurveFitter::simplifySegments(float limit) {
    for (BezierSegment& segment : segments_) segment.straighten(limit);
}

}  // namespace qelv
