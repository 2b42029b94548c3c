// Small picture files written byte by byte, so the decoding layer is checked against
// files whose every pixel is known, independently of any encoder on the machine.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qelv::test {

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// A picture as rows of pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // index y * width + x
    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

using Bytes = std::vector<std::uint8_t>;

inline void putLe(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void putBe(Bytes& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The distinct colours of a picture in order of first appearance (its palette).
inline std::vector<Rgba> paletteOf(const Picture& picture) {
    std::vector<Rgba> palette;
    for (const Rgba& p : picture.pixels) {
        bool known = false;
        for (const Rgba& q : palette) known = known || q == p;
        if (!known) palette.push_back(p);
    }
    return palette;
}

inline std::uint32_t paletteIndex(const std::vector<Rgba>& palette, const Rgba& p) {
    for (std::uint32_t i = 0; i < palette.size(); ++i) {
        if (palette[i] == p) return i;
    }
    return 0;
}

// A Windows bitmap file of 1, 8, 24 or 32 bits per pixel (1 and 8 with a palette of the
// picture's colours), rows bottom first unless topDown. heightOverride > 0 writes that
// height into the header whatever the pixel data.
inline Bytes bmpFile(const Picture& picture, int bitsPerPixel, bool topDown = false, int heightOverride = 0,
                     int widthOverride = 0) {
    const std::vector<Rgba> palette = bitsPerPixel <= 8 ? paletteOf(picture) : std::vector<Rgba>{};
    const std::uint32_t paletteBytes = static_cast<std::uint32_t>(palette.size()) * 4;
    const std::uint32_t rowBytes = ((picture.width * bitsPerPixel + 31) / 32) * 4;
    const std::uint32_t dataBytes = rowBytes * picture.height;
    const std::uint32_t offset = 14 + 40 + paletteBytes;
    Bytes out = {'B', 'M'};
    putLe(out, offset + dataBytes, 4);
    putLe(out, 0, 4);
    putLe(out, offset, 4);
    putLe(out, 40, 4);  // BITMAPINFOHEADER
    putLe(out, widthOverride > 0 ? widthOverride : picture.width, 4);
    const int height = heightOverride > 0 ? heightOverride : picture.height;
    putLe(out, static_cast<std::uint32_t>(topDown ? -height : height), 4);
    putLe(out, 1, 2);
    putLe(out, bitsPerPixel, 2);
    putLe(out, 0, 4);  // no compression
    putLe(out, dataBytes, 4);
    putLe(out, 2835, 4);
    putLe(out, 2835, 4);
    putLe(out, static_cast<std::uint32_t>(palette.size()), 4);
    putLe(out, 0, 4);
    for (const Rgba& p : palette) {
        out.insert(out.end(), {p.b, p.g, p.r, 0});
    }
    for (int stored = 0; stored < picture.height; ++stored) {
        const int y = topDown ? stored : picture.height - 1 - stored;
        Bytes row(rowBytes, 0);
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.at(x, y);
            switch (bitsPerPixel) {
                case 1:
                    if (paletteIndex(palette, p) != 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                    break;
                case 8: row[x] = static_cast<std::uint8_t>(paletteIndex(palette, p)); break;
                case 24:
                    row[3 * x] = p.b;
                    row[3 * x + 1] = p.g;
                    row[3 * x + 2] = p.r;
                    break;
                default:
                    row[4 * x] = p.b;
                    row[4 * x + 1] = p.g;
                    row[4 * x + 2] = p.r;
                    row[4 * x + 3] = 0;  // BI_RGB: the fourth byte is unused
                    break;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void pngChunk(Bytes& out, const char type[5], const Bytes& data) {
    putBe(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBe(out, crc32(typed.data(), typed.size()));
}

enum class PngKind { Grey, Rgb, Palette, Rgba, Grey16, Rgb16, Rgba16 };

// The 16-bit sample written for an 8-bit value v: v in the high byte, and a low byte
// that would round the value up if a decoder rounded instead of taking the high byte.
inline std::uint16_t sample16(std::uint8_t v) { return static_cast<std::uint16_t>((v << 8) | (255 - v)); }

// A PNG file of 8-bit or 16-bit samples, its image data in one uncompressed deflate block.
// heightOverride > 0 announces that height in the header whatever the data.
inline Bytes pngFile(const Picture& picture, PngKind kind, int heightOverride = 0) {
    const std::vector<Rgba> palette = kind == PngKind::Palette ? paletteOf(picture) : std::vector<Rgba>{};
    Bytes raw;  // filter byte 0 (none) then the samples of each row
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.at(x, y);
            switch (kind) {
                case PngKind::Grey: raw.push_back(p.r); break;
                case PngKind::Rgb: raw.insert(raw.end(), {p.r, p.g, p.b}); break;
                case PngKind::Palette: raw.push_back(static_cast<std::uint8_t>(paletteIndex(palette, p))); break;
                case PngKind::Rgba: raw.insert(raw.end(), {p.r, p.g, p.b, p.a}); break;
                case PngKind::Grey16:
                case PngKind::Rgb16:
                case PngKind::Rgba16: {
                    const std::uint8_t all[4] = {p.r, p.g, p.b, p.a};
                    const int samples = kind == PngKind::Grey16 ? 1 : kind == PngKind::Rgb16 ? 3 : 4;
                    for (int i = 0; i < samples; ++i) {
                        raw.push_back(static_cast<std::uint8_t>(sample16(all[i]) >> 8));
                        raw.push_back(static_cast<std::uint8_t>(sample16(all[i]) & 0xff));
                    }
                    break;
                }
            }
        }
    }
    std::uint32_t a = 1, b = 0;  // Adler-32 of the uncompressed data
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Bytes zlib = {0x78, 0x01, 0x01};  // zlib header, then the final stored block
    putLe(zlib, static_cast<std::uint32_t>(raw.size()), 2);
    putLe(zlib, static_cast<std::uint32_t>(~raw.size()) & 0xffffu, 2);
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    putBe(zlib, (b << 16) | a);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    putBe(header, static_cast<std::uint32_t>(picture.width));
    putBe(header, static_cast<std::uint32_t>(heightOverride > 0 ? heightOverride : picture.height));
    std::uint8_t colourType = 6;
    if (kind == PngKind::Grey || kind == PngKind::Grey16) colourType = 0;
    if (kind == PngKind::Rgb || kind == PngKind::Rgb16) colourType = 2;
    if (kind == PngKind::Palette) colourType = 3;
    const bool deep = kind == PngKind::Grey16 || kind == PngKind::Rgb16 || kind == PngKind::Rgba16;
    header.insert(header.end(), {static_cast<std::uint8_t>(deep ? 16 : 8), colourType, 0, 0, 0});
    pngChunk(out, "IHDR", header);
    if (kind == PngKind::Palette) {
        Bytes entries;
        for (const Rgba& p : palette) entries.insert(entries.end(), {p.r, p.g, p.b});
        pngChunk(out, "PLTE", entries);
    }
    pngChunk(out, "IDAT", zlib);
    pngChunk(out, "IEND", {});
    return out;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qelv::test
