// Synthetic contours for the fitting tests and benchmark: 4-connected pixel-corner chains.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qelv::test {

struct Chain {
    std::vector<std::int32_t> xs;
    std::vector<std::int32_t> ys;
    std::int32_t count() const { return static_cast<std::int32_t>(xs.size()); }
};

// Appends a corner one crack away from the last one; a step straight back cancels the
// last step instead, so the chain never doubles back on itself.
inline void stepTo(Chain& chain, std::int32_t x, std::int32_t y) {
    const std::size_t n = chain.xs.size();
    if (n >= 2 && chain.xs[n - 2] == x && chain.ys[n - 2] == y) {
        chain.xs.pop_back();
        chain.ys.pop_back();
        return;
    }
    chain.xs.push_back(x);
    chain.ys.push_back(y);
}

// Walks from the last corner to (x, y) one crack at a time, x first.
inline void walkTo(Chain& chain, std::int32_t x, std::int32_t y) {
    if (chain.xs.empty()) {
        chain.xs.push_back(x);
        chain.ys.push_back(y);
        return;
    }
    while (chain.xs.back() != x) stepTo(chain, chain.xs.back() + (x > chain.xs.back() ? 1 : -1), chain.ys.back());
    while (chain.ys.back() != y) stepTo(chain, chain.xs.back(), chain.ys.back() + (y > chain.ys.back() ? 1 : -1));
}

inline Chain fromPoints(const std::vector<std::pair<std::int32_t, std::int32_t>>& points) {
    Chain chain;
    for (const auto& [x, y] : points) {
        chain.xs.push_back(x);
        chain.ys.push_back(y);
    }
    return chain;
}

// The crack path of a digital circle arc of radius r around (cx, cy), from angle a0 to
// a1 (radians, y downward); a full turn ends where it starts.
inline Chain circleArc(double cx, double cy, double r, double a0, double a1) {
    Chain chain;
    const int samples = static_cast<int>(std::ceil(std::fabs(a1 - a0) * r * 4.0)) + 1;
    for (int i = 0; i <= samples; ++i) {
        const double a = a0 + (a1 - a0) * i / samples;
        walkTo(chain, static_cast<std::int32_t>(std::lround(cx + r * std::cos(a))),
               static_cast<std::int32_t>(std::lround(cy + r * std::sin(a))));
    }
    return chain;
}

// A staircase with pseudo-random run lengths and a little vertical noise: steps of
// 1..maxRun cracks to the right, then 1..2 up or down.
inline Chain noisyStaircase(std::int32_t points, std::uint32_t seed, std::int32_t maxRun = 4) {
    Chain chain;
    std::int32_t x = 0, y = 5000;
    chain.xs.push_back(x);
    chain.ys.push_back(y);
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    while (chain.count() < points) {
        const std::int32_t run = 1 + static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(maxRun));
        for (std::int32_t k = 0; k < run && chain.count() < points; ++k) stepTo(chain, ++x, y);
        const std::int32_t rise = 1 + static_cast<std::int32_t>(next() % 2u);
        const std::int32_t dir = (next() % 2u == 0u) ? 1 : -1;
        for (std::int32_t k = 0; k < rise && chain.count() < points; ++k) stepTo(chain, x, y += dir);
    }
    return chain;
}

// A quarter of a digital circle of radius r around (cx, cy), from (cx + r, cy) to
// (cx, cy + r), along the cracks just inside x^2 + y^2 <= r^2; integer arithmetic
// only, so it is the same chain on every platform.
inline Chain integerQuarterCircle(std::int32_t cx, std::int32_t cy, std::int32_t r) {
    Chain chain;
    std::int64_t x = r, y = 0;
    chain.xs.push_back(cx + static_cast<std::int32_t>(x));
    chain.ys.push_back(cy);
    while (x > 0) {
        if (x * x + (y + 1) * (y + 1) <= static_cast<std::int64_t>(r) * r) {
            ++y;
        } else {
            --x;
        }
        chain.xs.push_back(cx + static_cast<std::int32_t>(x));
        chain.ys.push_back(cy + static_cast<std::int32_t>(y));
    }
    return chain;
}

}  // namespace qelv::test
