// Pictures and settings for the stress and leak runs, made from a seed.
#pragma once

#include <cstdint>
#include <vector>

namespace qelv::test {

struct StressPicture {
    int width;
    int height;
    std::vector<unsigned char> pixels;  // red, green, blue per pixel, top row first
};

// Rectangles and discs of a few colours over a gradient, with some noise.
StressPicture makeStressPicture(std::uint32_t seed, int width, int height);

struct StressSettings {
    short low;
    short hi;
    int minimumArea;
    double absCurveFit;
    double relCurveFit;
    double linearSimplify;
};

StressSettings makeStressSettings(std::uint32_t seed);
void applySettings(const StressSettings& settings);

}  // namespace qelv::test
