// Construction, evaluation, point distance and straightening of one fitted cubic piece.
//
// Arithmetic: every intermediate value is a double (float operands widened, evaluated
// left to right); only stored coefficients and control points are rounded to float.
#include "qelv/fitting/BezierSegment.h"

#include <cmath>

namespace qelv {

namespace {

struct Vec2 {
    double x;
    double y;
};

Vec2 widen(FloatPoint p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }
FloatPoint narrow(Vec2 v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// S(t) from the coefficients, in double.
Vec2 pointAt(const BezierSegment& s, double t) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    const Vec2 k3 = widen(s.k3), k2 = widen(s.k2), k1 = widen(s.k1), k0 = widen(s.k0);
    return {k3.x * t3 + k2.x * t2 + k1.x * t + k0.x, k3.y * t3 + k2.y * t2 + k1.y * t + k0.y};
}

// The control points that match the coefficients: P1 = K0 + K1/3, P2 = (K0 + K2/3) + 2·K1/3.
// P0 and P3 are the range's end points.
void setInnerControlPoints(BezierSegment& s) {
    const Vec2 k0 = widen(s.k0), k1 = widen(s.k1), k2 = widen(s.k2);
    s.p1 = narrow({k0.x + k1.x / 3.0, k0.y + k1.y / 3.0});
    s.p2 = narrow({(k0.x + k2.x / 3.0) + 2.0 * k1.x / 3.0, (k0.y + k2.y / 3.0) + 2.0 * k1.y / 3.0});
}

// The float constants of the straightening measure: one twelfth, and three eighths.
constexpr float kOppositeSidesWeight = 0.0833333358f;
constexpr float kSameSideWeight = 0.375f;

}  // namespace

BezierSegment BezierSegment::straight(FloatPoint first, FloatPoint last) {
    BezierSegment s;  // all coefficients zero
    s.p0 = first;
    s.p1 = first;
    s.p2 = last;
    s.p3 = last;
    return s;
}

BezierSegment BezierSegment::threePoint(FloatPoint first, FloatPoint middle, FloatPoint last) {
    const Vec2 f = widen(first), m = widen(middle), l = widen(last);
    BezierSegment s;
    s.k3 = {0.0f, 0.0f};
    s.k2 = narrow({f.x - 2.0 * m.x + l.x, f.y - 2.0 * m.y + l.y});
    const Vec2 k2 = widen(s.k2);
    s.k1 = narrow({(l.x - f.x) - k2.x, (l.y - f.y) - k2.y});
    s.k0 = first;
    s.p0 = first;
    s.p3 = last;
    setInnerControlPoints(s);
    return s;
}

BezierSegment BezierSegment::leastSquares(FloatPoint first, FloatPoint last, FloatPoint c1, FloatPoint c2) {
    const Vec2 f = widen(first), l = widen(last), k3 = widen(c1), k2 = widen(c2);
    BezierSegment s;
    s.k3 = c1;
    s.k2 = c2;
    // K1 = ((Pl - Pf) - K3) - K2 keeps S(1) = Pl.
    s.k1 = narrow({((l.x - f.x) - k3.x) - k2.x, ((l.y - f.y) - k3.y) - k2.y});
    s.k0 = first;
    s.p0 = first;
    s.p3 = last;
    setInnerControlPoints(s);
    return s;
}

FloatPoint BezierSegment::evaluate(double t) const { return narrow(pointAt(*this, t)); }

double BezierSegment::distanceTo(FloatPoint point, float t0) const {
    const Vec2 p = widen(point);
    const Vec2 k3 = widen(this->k3), k2 = widen(this->k2), k1 = widen(this->k1);
    double t = static_cast<double>(t0);
    double step = 1.0;
    // Newton's method on the parameter for the foot of the perpendicular: at most ten
    // steps, until a step is 0.01 or smaller. A step that is not a number fails the
    // comparison and ends the loop. t is not confined to [0, 1].
    for (int steps = 0; std::fabs(step) > 0.01 && steps < 10; ++steps) {
        const Vec2 s = pointAt(*this, t);
        const Vec2 q = {s.x - p.x, s.y - p.y};
        const double t2 = t * t;
        const Vec2 d1 = {3.0 * k3.x * t2 + 2.0 * k2.x * t + k1.x, 3.0 * k3.y * t2 + 2.0 * k2.y * t + k1.y};
        const Vec2 d2 = {6.0 * k3.x * t + 2.0 * k2.x, 6.0 * k3.y * t + 2.0 * k2.y};
        step = dot(q, d1) / (dot(d1, d1) + dot(q, d2));
        t = t - step;
    }
    const Vec2 s = pointAt(*this, t);
    return length({s.x - p.x, s.y - p.y});
}

void BezierSegment::straighten(float limit) {
    // A closed piece has no chord to compare with.
    if (p3.x == p0.x && p3.y == p0.y) return;
    const Vec2 a = widen(p0), b = widen(p1), c = widen(p2), e = widen(p3);
    const Vec2 d = {e.x - a.x, e.y - a.y};
    const Vec2 u1 = {b.x - a.x, b.y - a.y};
    const Vec2 u2 = {c.x - a.x, c.y - a.y};
    // Distances of the inner control points from the chord line, through their
    // projections F1 and F2 on it.
    const double dd = dot(d, d);
    const double s1 = dot(u1, d) / dd;
    const double s2 = dot(u2, d) / dd;
    const Vec2 f1 = {a.x + s1 * d.x, a.y + s1 * d.y};
    const Vec2 f2 = {a.x + s2 * d.x, a.y + s2 * d.y};
    const double h1 = length({b.x - f1.x, b.y - f1.y});
    const double h2 = length({c.x - f2.x, c.y - f2.y});
    // Cross products tell the sides: strictly opposite sides (an S-shaped piece) bulge
    // far less than the control points' distances suggest.
    const double c1 = d.x * u1.y - d.y * u1.x;
    const double c2 = d.x * u2.y - d.y * u2.x;
    const double side = c1 * c2;
    const double weight = (side >= 0.0) ? static_cast<double>(kSameSideWeight) : static_cast<double>(kOppositeSidesWeight);
    const double measure = (h1 + h2) * weight;
    // A measure that is not a number straightens too.
    if (!(measure >= static_cast<double>(limit))) {
        p1 = p0;
        p2 = p3;
    }
}

}  // namespace qelv
