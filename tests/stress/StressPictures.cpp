/*
 * Turns a seed into a test picture and a set of conversion settings, and passes such settings to
 * the library one setter at a time. Each maker seeds its own generator, so a result depends only
 * on its arguments and a failing run can be repeated. Adding or reordering draws changes what
 * every seed yields.
 */
#include "StressPictures.h"

#include <algorithm>
#include <random>

#include "qelv.h"

namespace qelv::test {

StressPicture makeStressPicture(std::uint32_t seed, int width, int height) {
    std::mt19937 random(seed);
    StressPicture picture{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 3)};
    struct Shape {
        int x, y, r;
        bool disc;
        unsigned char colour[3];
    };
    std::vector<Shape> shapes(3 + random() % 6);
    for (auto& s : shapes) {
        // Braces fix the draw order left to right. Width and height must be above zero for the
        // remainders.
        s = {static_cast<int>(random() % width), static_cast<int>(random() % height), 2 + static_cast<int>(random() % 12),
             random() % 2 == 0,
             {static_cast<unsigned char>(random()), static_cast<unsigned char>(random()), static_cast<unsigned char>(random())}};
    }
    const int noise = static_cast<int>(random() % 24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &picture.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / width);
            p[1] = static_cast<unsigned char>(y * 255 / height);
            p[2] = 90;
            for (const auto& s : shapes) {
                const int dx = x - s.x, dy = y - s.y;
                // x, y is a disc's centre but a rectangle's top left corner; the rectangle is 2r
                // wide and r high.
                const bool inside = s.disc ? dx * dx + dy * dy <= s.r * s.r : (dx >= 0 && dy >= 0 && dx < 2 * s.r && dy < s.r);
                if (inside)
                    for (int c = 0; c < 3; ++c) p[c] = s.colour[c];
            }
            // With noise 5 the draw is 0 to 10, so the shift is -5 to 5; clamping stops
            // wraparound.
            if (noise > 0)
                for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::clamp(p[c] + static_cast<int>(random() % (2 * noise + 1)) - noise, 0, 255));
        }
    }
    return picture;
}

StressSettings makeStressSettings(std::uint32_t seed) {
    std::mt19937 random(seed);
    // low and hi are drawn independently, so low may exceed hi.
    return {static_cast<short>(random() % 120), static_cast<short>(random() % 300), static_cast<int>(random() % 100),
            (random() % 31) / 10.0, (random() % 11) / 10.0, (random() % 21) / 10.0};
}

void applySettings(const StressSettings& s) {
    QELV_SetLowColorThreshold(s.low);
    QELV_SetHiColorThreshold(s.hi);
    QELV_SetMinimumArea(s.minimumArea);
    QELV_SetAbsoluteCurveFit(s.absCurveFit);
    QELV_SetRelativeCurveFit(s.relCurveFit);
    QELV_SetLinearSimplify(s.linearSimplify);
}

}  // namespace qelv::test
