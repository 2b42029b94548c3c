// Fits one contour with cubic Bézier segments: smoothing, recursive least squares, straightening.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qelv/fitting/BezierSegment.h"

namespace qelv {

// Lives for one contour. Construction smooths the points and fits the whole chain; the
// segments then run from the first point to the last, in contour order, and consecutive
// segments share their joining point. Coordinates in pixel-corner units, y downward.
class CurveFitter {
public:
    // xs, ys: count non-negative pixel-corner coordinates (read as unsigned).
    // The tolerance is absTolerance + sqrt(count) * relFactor, over the whole contour.
    CurveFitter(const std::int32_t* xs, const std::int32_t* ys, std::int32_t count, float absTolerance,
                float relFactor);

    // Straightens every segment whose inner control points lie within limit of its chord.
    void simplifySegments(float limit);

    const std::vector<BezierSegment>& segments() const { return segments_; }
    // Hands the segments over, leaving the fitter without any.
    std::vector<BezierSegment> releaseSegments() { return std::move(segments_); }

    // The smoothed points and the tolerance, for inspection.
    const std::vector<float>& smoothedX() const { return xs_; }
    const std::vector<float>& smoothedY() const { return ys_; }
    double tolerance() const { return static_cast<double>(absTolerance_) + static_cast<double>(relTolerance_); }

    // The largest distance of an interior point of [first, last] from the segment, and
    // the index of the earliest point at that distance (-1 when none is positive).
    std::pair<double, std::int32_t> maxError(const BezierSegment& segment, std::int32_t first,
                                             std::int32_t last) const;

    // The least-squares cubic through p[first] and p[last] (at least two interior points).
    BezierSegment fitLeastSquares(std::int32_t first, std::int32_t last) const;

private:
    void smooth(const std::int32_t* xs, const std::int32_t* ys);
    void fitRange(std::int32_t first, std::int32_t last);
    FloatPoint pointAt(std::int32_t i) const { return {xs_[i], ys_[i]}; }
    // Sum of the step lengths from first to last, in double.
    double arcLength(std::int32_t first, std::int32_t last) const;

    std::vector<BezierSegment> segments_;
    std::vector<float> xs_;
    std::vector<float> ys_;
    std::int32_t count_;
    float absTolerance_;
    float relTolerance_;
    // stepLengths_[i] = |p[i] - p[i-1]| for i >= 1, computed once per contour so that
    // every range reads its chord lengths instead of recomputing them.
    std::vector<double> stepLengths_;
    // The least-squares step's rows and residuals (four arrays of count floats), sized
    // once per contour so that no step allocates.
    mutable std::vector<float> scratch_;
};

}  // namespace qelv
