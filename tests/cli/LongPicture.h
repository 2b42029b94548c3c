// A generated picture whose conversion takes long enough to be interrupted.
#pragma once

#include <FreeImage.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qelv::test {

// A picture of size x size pixels that takes long to convert (3.5 s in a release build
// at the default 16 megapixels): diagonal stripes whose edges wiggle, so that the
// stripes' long, winding boundaries keep the curve fitting busy; about 22000 regions at
// the default size, well under the limit. BMP, to write and read fast.
inline std::string writeLongPicture(const std::string& path, int size = 4000) {
    constexpr double kStripeWidth = 30;
    constexpr double kWiggle = 25;
    FIBITMAP* bitmap = FreeImage_Allocate(size, size, 24);
    if (bitmap == nullptr) return {};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> colour(0, 255);
    std::vector<RGBTRIPLE> stripes(4096);
    for (RGBTRIPLE& c : stripes) c = {static_cast<BYTE>(colour(random)), static_cast<BYTE>(colour(random)), static_cast<BYTE>(colour(random))};
    for (int y = 0; y < size; ++y) {
        auto* row = reinterpret_cast<RGBTRIPLE*>(FreeImage_GetScanLine(bitmap, y));
        for (int x = 0; x < size; ++x) {
            const double along = x + y + kWiggle * std::sin(y / 5.0) * std::sin(x / 9.0) + kWiggle * 0.5 * std::sin((x - y) / 3.1);
            row[x] = stripes[static_cast<std::size_t>(static_cast<int>(std::floor(along / kStripeWidth)) & 4095)];
        }
    }
    const bool saved = FreeImage_Save(FIF_BMP, bitmap, path.c_str(), 0) != 0;
    FreeImage_Unload(bitmap);
    return saved ? path : std::string();
}

}  // namespace qelv::test
