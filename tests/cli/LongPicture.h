// A generated picture whose conversion takes long enough to be interrupted.
#pragma once

#include <FreeImage.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>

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

// A PNG of size x size pixels that is small on disk but slow to load: at 8000, 840 KB
// (1.1 MB with alpha) written in 0.25 s, then about 1 s to load through the PNG fast
// path, 1.5 to 2.4 s with alpha through the picture decoder (release build, busy
// machine). Rows of one colour each, darkening from top
// to bottom, each stored as its difference from the row above; written by hand, row by
// row, so that writing it takes neither the picture's memory nor long.
// With alpha the pixels carry an (opaque) alpha channel, which keeps the file off the
// PNG fast path when alpha is kept. With sixteenBit (and no alpha) the samples have 16
// bits: the fast path then inflates row by row, as for every PNG it does not take in one
// piece, which an 8-bit file of any size loads too quickly for a test to interrupt.
inline std::string writeSlowLoadingPng(const std::string& path, int size, bool alpha = false, bool sixteenBit = false) {
    if (alpha && sixteenBit) return {};
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return {};
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto chunk = [&](const char* type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        const std::string bytes = be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    };
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, file);
    // 8-bit RGB or RGBA, no interlace.
    const int channels = alpha ? 4 : 3;
    chunk("IHDR", be32(static_cast<std::uint32_t>(size)) + be32(static_cast<std::uint32_t>(size)) +
                      std::string(alpha ? "\x08\x06\0\0\0" : sixteenBit ? "\x10\x02\0\0\0" : "\x08\x02\0\0\0", 5));
    z_stream stream{};
    deflateInit(&stream, 1);
    const std::size_t rowBytes = static_cast<std::size_t>(size) * channels * (sixteenBit ? 2 : 1) + 1;
    std::string row(rowBytes, '\0');
    std::string out(1 << 16, '\0');
    std::string idat;
    for (int y = 0; y < size; ++y) {
        // The first row a light grey, then the "Up" filter: each byte the difference
        // from the byte above, the colours -1 every 64th row; alpha stays 255.
        const char colour = y == 0 ? '\xc8' : y % 64 == 0 ? '\xff' : '\0';
        row.assign(rowBytes, colour);
        row[0] = y == 0 ? 0 : 2;
        if (alpha)
            for (std::size_t i = 4; i < rowBytes; i += 4) row[i] = y == 0 ? '\xff' : '\0';
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == size ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            idat.append(out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        // Chunks of 8 KB, as encoders write them, so that the decoder reads in small steps.
        while (idat.size() >= 8192) {
            chunk("IDAT", idat.substr(0, 8192));
            idat.erase(0, 8192);
        }
    }
    deflateEnd(&stream);
    if (!idat.empty()) chunk("IDAT", idat);
    chunk("IEND", "");
    const bool written = std::fclose(file) == 0;
    return written ? path : std::string();
}

}  // namespace qelv::test
