// Pictures as 8-bit RGB rasters for the rendering tests: reading renderings back,
// drawing generated pictures, and the two measures (PSNR, background show-through).
#pragma once

#include <FreeImage.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qelv::test {

// Row 0 at the top, red, green, blue per pixel.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::uint8_t* at(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// A picture drawn pixel by pixel: colour(x, y) returns packed 0xRRGGBB.
inline Raster drawRaster(int width, int height, const std::function<std::uint32_t(int, int)>& colour) {
    Raster r{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            std::uint8_t* p = r.at(x, y);
            p[0] = static_cast<std::uint8_t>(c >> 16);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c);
        }
    }
    return r;
}

inline bool loadRaster(const std::string& path, Raster& picture) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    FIBITMAP* loaded = format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, path.c_str(), 0);
    if (loaded == nullptr) return false;
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    if (rgb == nullptr) return false;
    picture.width = static_cast<int>(FreeImage_GetWidth(rgb));
    picture.height = static_cast<int>(FreeImage_GetHeight(rgb));
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        // FreeImage keeps the bottom row first.
        const BYTE* row = FreeImage_GetScanLine(rgb, picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            std::uint8_t* out = picture.at(x, y);
            out[0] = row[x * 3 + FI_RGBA_RED];
            out[1] = row[x * 3 + FI_RGBA_GREEN];
            out[2] = row[x * 3 + FI_RGBA_BLUE];
        }
    }
    FreeImage_Unload(rgb);
    return true;
}

inline bool saveRaster(const Raster& picture, const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Allocate(picture.width, picture.height, 24);
    if (bitmap == nullptr) return false;
    for (int y = 0; y < picture.height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* in = picture.at(x, y);
            row[x * 3 + FI_RGBA_RED] = in[0];
            row[x * 3 + FI_RGBA_GREEN] = in[1];
            row[x * 3 + FI_RGBA_BLUE] = in[2];
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0) != 0;
    FreeImage_Unload(bitmap);
    return saved;
}

// Raw row-major RGBA of the given size (the alpha byte dropped).
inline bool loadRgba(const std::string& path, int width, int height, Raster& picture) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < static_cast<std::size_t>(width) * height * 4) return false;
    picture = Raster{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t k = 0; k < static_cast<std::size_t>(width) * height; ++k) {
        for (int c = 0; c < 3; ++c) picture.rgb[k * 3 + c] = static_cast<std::uint8_t>(bytes[k * 4 + c]);
    }
    return true;
}

// The picture of a rendering made factor times larger: each factor x factor block
// averaged (rounded to nearest) into one pixel. Width and height must be multiples of
// factor.
inline Raster boxAveraged(const Raster& large, int factor) {
    Raster small{large.width / factor, large.height / factor, {}};
    small.rgb.resize(static_cast<std::size_t>(small.width) * small.height * 3);
    const int count = factor * factor;
    for (int y = 0; y < small.height; ++y) {
        for (int x = 0; x < small.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) sum += large.at(x * factor + dx, y * factor + dy)[c];
                }
                small.at(x, y)[c] = static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return small;
}

// PSNR in dB over every channel of two rasters of the same size; 99 for identical.
inline double psnr(const Raster& a, const Raster& b) {
    double sum = 0.0;
    for (std::size_t k = 0; k < a.rgb.size(); ++k) {
        const double d = static_cast<double>(a.rgb[k]) - static_cast<double>(b.rgb[k]);
        sum += d * d;
    }
    if (sum == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.rgb.size())));
}

// The fraction of pixels (inside the columns from..to) whose colour changes by more
// than 32 in some channel between two renderings: the background showing through.
inline double changedFraction(const Raster& a, const Raster& b, int from = 0, int to = -1) {
    if (to < 0) to = a.width;
    std::size_t changed = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = from; x < to; ++x) {
            const std::uint8_t* p = a.at(x, y);
            const std::uint8_t* q = b.at(x, y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int{p[c]} - int{q[c]}) > 32) {
                    ++changed;
                    break;
                }
            }
        }
    }
    return static_cast<double>(changed) / (static_cast<double>(a.height) * (to - from));
}

inline bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace qelv::test
