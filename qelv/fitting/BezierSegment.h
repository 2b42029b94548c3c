// One fitted cubic piece, held both as control points and as polynomial coefficients.
#pragma once

namespace qelv {

struct FloatPoint {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const FloatPoint&, const FloatPoint&) = default;
};

// S(t) = k3 t^3 + k2 t^2 + k1 t + k0 for 0 <= t <= 1. Straight exactly when p1 == p0
// (then p2 == p3). Coordinates in pixel-corner units, y downward.
struct BezierSegment {
    FloatPoint p0, p1, p2, p3;
    FloatPoint k3, k2, k1, k0;

    static BezierSegment straight(FloatPoint first, FloatPoint last);
    static BezierSegment threePoint(FloatPoint first, FloatPoint middle, FloatPoint last);
    // From the end points and the fitted coefficients of t^3 - t (c1) and t^2 - t (c2).
    static BezierSegment leastSquares(FloatPoint first, FloatPoint last, FloatPoint c1, FloatPoint c2);

    FloatPoint evaluate(double t) const;
    // Distance from point to the curve, refining t0 by Newton's method.
    double distanceTo(FloatPoint point, float t0) const;
    // Makes the segment straight when its inner control points lie within limit of the chord.
    void straighten(float limit);
};

}  // namespace qelv
