// The clamping rule applied to every sum of products the linear-algebra kit stores.
#pragma once

#include <cmath>

namespace qelv {

// 3.4e38 rounded to a float: a little below the largest finite float.
inline constexpr float kKitFloatBound = 3.4e38f;

// Sums above the bound, and sums that are not a number, become the bound; sums below
// its negative become the negative bound. The result is then exactly representable.
inline float ClampToFloat(double x) {
    const double bound = static_cast<double>(kKitFloatBound);
    if (x > bound || std::isnan(x)) return kKitFloatBound;
    if (x < -bound) return -kKitFloatBound;
    return static_cast<float>(x);
}

}  // namespace qelv
