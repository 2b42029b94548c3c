/*
 * Builds small picture files in eleven formats whose headers announce any width and height the
 * caller asks for, while the pixel data stays that of one small picture. Six builders let
 * FreeImage write a valid file and then overwrite the size fields; the other five assemble header
 * and pixels byte by byte. The table at the end pairs each builder with a name and a file
 * extension, and two helpers move the bytes to and from disk.
 */
#include "HostileFiles.h"

#include <FreeImage.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qelv::test {
namespace {

// Overwrites bytes that must already exist and keeps only the low 16 bits, so 65537 is stored as
// 1. Formats with 16-bit size fields therefore announce the size modulo 65536.
void putLE16(Bytes& b, std::size_t o, std::uint32_t v) {
    b[o] = v & 0xff;
    b[o + 1] = (v >> 8) & 0xff;
}
void putLE32(Bytes& b, std::size_t o, std::uint32_t v) {
    putLE16(b, o, v & 0xffff);
    putLE16(b, o + 2, v >> 16);
}
void putBE16(Bytes& b, std::size_t o, std::uint32_t v) {
    b[o] = (v >> 8) & 0xff;
    b[o + 1] = v & 0xff;
}
void putBE32(Bytes& b, std::size_t o, std::uint32_t v) {
    putBE16(b, o, v >> 16);
    putBE16(b, o + 2, v & 0xffff);
}
// The checked access throws when an offset lies past the end, so a walk through an unexpected file
// stops with an exception and not with a stray read.
std::uint32_t le16(const Bytes& b, std::size_t o) { return b.at(o) | b.at(o + 1) << 8; }
std::uint32_t le32(const Bytes& b, std::size_t o) { return le16(b, o) | le16(b, o + 2) << 16; }
std::uint32_t be16(const Bytes& b, std::size_t o) { return b.at(o) << 8 | b.at(o + 1); }

void appendLE16(Bytes& b, std::uint32_t v) {
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
void appendLE32(Bytes& b, std::uint32_t v) {
    appendLE16(b, v & 0xffff);
    appendLE16(b, v >> 16);
}
void appendBE16(Bytes& b, std::uint32_t v) {
    b.push_back((v >> 8) & 0xff);
    b.push_back(v & 0xff);
}

// CRC-32 as PNG uses it, computed bit by bit with the reflected polynomial, so no table is needed
// for the few bytes involved.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is applied only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The small picture written by FreeImage: bpp 24, 8 (quantised) or 1 (threshold).
Bytes freeImageFile(FREE_IMAGE_FORMAT format, int bpp, int flags) {
    FIBITMAP* rgb = FreeImage_Allocate(kSmallWidth, kSmallHeight, 24);
    for (unsigned y = 0; y < kSmallHeight; ++y) {
        for (unsigned x = 0; x < kSmallWidth; ++x) {
            // On little-endian platforms the fields run blue, green, red, reserved. The pixel at x
            // = 1, y = 1 thus gets blue 60, green 100 and red 250.
            RGBQUAD q{static_cast<BYTE>(x * 60), static_cast<BYTE>(y * 100), static_cast<BYTE>(x < 2 ? 250 : 10), 0};
            FreeImage_SetPixelColor(rgb, x, y, &q);
        }
    }
    // For 24 bits this is the same bitmap as rgb, which is why the release below compares the two
    // before unloading: unloading one bitmap twice would corrupt the heap.
    FIBITMAP* save = rgb;
    if (bpp == 8) save = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
    if (bpp == 1) save = FreeImage_Threshold(rgb, 128);
    FIMEMORY* memory = FreeImage_OpenMemory();
    const bool saved = FreeImage_SaveToMemory(format, save, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The acquired pointer belongs to the memory stream, so the bytes are copied before the stream
    // is closed. A failed save gives an empty vector, which is reported after everything has been
    // released.
    Bytes bytes(data, data + (saved ? size : 0));
    FreeImage_CloseMemory(memory);
    if (save != rgb) FreeImage_Unload(save);
    FreeImage_Unload(rgb);
    if (bytes.empty()) throw std::runtime_error("FreeImage cannot write the small picture");
    return bytes;
}

Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b = freeImageFile(FIF_PNG, 24, PNG_DEFAULT);
    // IHDR is the first chunk: length, type at 12, width at 16, height at 20, CRC at 29.
    putBE32(b, 16, w);
    putBE32(b, 20, h);
    // The checksum covers the chunk type and its 13 data bytes, 17 in all, and must be computed
    // after both sizes are in place. With a stale one, a reader could reject the file before
    // looking at its size.
    putBE32(b, 29, crc32(b.data() + 12, 17));
    return b;
}

Bytes bmp(std::uint32_t w, std::uint32_t h) {
    Bytes b = freeImageFile(FIF_BMP, 24, BMP_DEFAULT);
    // The size fields follow the 14-byte file header and the 4-byte length of the info header.
    putLE32(b, 18, w);
    putLE32(b, 22, h);
    return b;
}

Bytes gif(std::uint32_t w, std::uint32_t h) {
    Bytes b = freeImageFile(FIF_GIF, 8, GIF_DEFAULT);
    // GIF states its size twice, here for the logical screen and further down for the image
    // itself, so both are changed.
    putLE16(b, 6, w);
    putLE16(b, 8, h);
    // The signature and screen descriptor take 13 bytes. If the top flag bit is set, a colour
    // table of 3 * 2^(n + 1) bytes follows: n = 7 gives 768, so the next block starts at 781.
    std::size_t o = 13 + ((b[10] & 0x80) ? 3u * (2u << (b[10] & 7)) : 0u);
    while (b.at(o) == 0x21) {  // extensions: introducer, label, sub-blocks
        o += 2;
        while (b.at(o) != 0) o += 1u + b[o];
        // Steps over the zero byte that ends the chain of sub-blocks.
        ++o;
    }
    if (b.at(o) != 0x2C) throw std::runtime_error("no GIF image descriptor");
    // The separator byte and the 16-bit left and top positions come first, which puts the width at
    // 5 and the height at 7.
    putLE16(b, o + 5, w);
    putLE16(b, o + 7, h);
    return b;
}

Bytes tiff(std::uint32_t w, std::uint32_t h) {
    Bytes b = freeImageFile(FIF_TIFF, 24, TIFF_NONE);
    if (b[0] != 'I') throw std::runtime_error("expected a little-endian TIFF");
    const std::size_t ifd = le32(b, 4);
    const std::uint32_t entries = le16(b, ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // The directory starts with a 2-byte entry count, and each entry takes 12 bytes: tag,
        // type, count, and the value at offset 8.
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t tag = le16(b, e);
        if (tag != 256 && tag != 257) continue;  // ImageWidth, ImageLength
        const std::uint32_t value = tag == 256 ? w : h;
        // Type 3 is a 16-bit value, so only two bytes are written and a larger size loses its
        // upper bits. Otherwise the whole 32-bit field is used.
        if (le16(b, e + 2) == 3) {
            putLE16(b, e + 8, value);
        } else {
            putLE32(b, e + 8, value);
        }
    }
    return b;
}

Bytes jpeg(std::uint32_t w, std::uint32_t h) {
    Bytes b = freeImageFile(FIF_JPEG, 24, JPEG_QUALITYGOOD);
    for (std::size_t o = 2; o + 4 < b.size();) {
        if (b[o] != 0xff) throw std::runtime_error("lost in the JPEG segments");
        const std::uint8_t marker = b[o + 1];
        if (marker >= 0xc0 && marker <= 0xc3) {  // start of frame: precision, height, width
            // The marker, the segment length and the precision byte take five bytes, and JPEG
            // stores the height before the width.
            putBE16(b, o + 5, h);
            putBE16(b, o + 7, w);
            return b;
        }
        // The stored length includes its own two bytes but not the two of the marker, hence the
        // extra 2.
        o += 2 + be16(b, o + 2);
    }
    throw std::runtime_error("no JPEG frame header");
}

Bytes ppm(std::uint32_t w, std::uint32_t h) {
    // The size is decimal text, so the full 32-bit range can be announced without being cut.
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(header.begin(), header.end());
    for (std::uint32_t i = 0; i < kSmallWidth * kSmallHeight * 3; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

Bytes tga(std::uint32_t w, std::uint32_t h) {
    Bytes b = freeImageFile(FIF_TARGA, 24, TARGA_DEFAULT);
    putLE16(b, 12, w);
    putLE16(b, 14, h);
    return b;
}

// PCX, 24 bits as three planes of 8 bits, run-length encoded (every value below 0xC0
// stands for itself).
Bytes pcx(std::uint32_t w, std::uint32_t h) {
    Bytes b = {10, 5, 1, 8};
    appendLE16(b, 0);
    appendLE16(b, 0);
    // PCX stores the last column and row instead of the size, so 0 wraps round and is written as
    // 65535.
    appendLE16(b, w - 1);
    appendLE16(b, h - 1);
    appendLE16(b, 72);
    appendLE16(b, 72);
    b.resize(b.size() + 48, 0);  // 16-colour palette
    b.push_back(0);              // reserved
    b.push_back(3);              // planes
    // Lines are padded to an even number of bytes, so a width of 5 gives 6.
    const std::uint32_t bytesPerLine = (w + 1) & ~1u;
    appendLE16(b, bytesPerLine & 0xffff);
    appendLE16(b, 1);
    b.resize(128, 0);
    // The body uses the small picture's line length, not the announced one, so the file stays
    // small whatever its header says.
    const std::uint32_t line = (kSmallWidth + 1) & ~1u;
    for (std::uint32_t i = 0; i < line * 3 * kSmallHeight; ++i) b.push_back(static_cast<std::uint8_t>(i * 11 % 0xc0));
    return b;
}

Bytes wbmp(std::uint32_t w, std::uint32_t h) {
    auto multiByte = [](Bytes& b, std::uint32_t v) {
        std::array<std::uint8_t, 5> digits{};
        int n = 0;
        do {
            // Takes seven bits at a time, lowest first; five digits hold 35 bits, enough for any
            // 32-bit value. They are written in reverse, with the top bit set on all but the last:
            // 300 = 2 * 128 + 44 becomes 0x82, 0x2c. A zero still yields one byte.
            digits[n++] = v & 0x7f;
            v >>= 7;
        } while (v != 0);
        while (n-- > 0) b.push_back(static_cast<std::uint8_t>(digits[n] | (n > 0 ? 0x80 : 0)));
    };
    Bytes b = {0, 0};
    multiByte(b, w);
    multiByte(b, h);
    for (std::uint32_t row = 0; row < kSmallHeight; ++row) b.push_back(row % 2 ? 0xa0 : 0x50);
    return b;
}

// SGI, uncompressed, three channels of one byte.
Bytes sgi(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    appendBE16(b, 474);
    b.push_back(0);  // verbatim storage
    b.push_back(1);  // bytes per channel
    appendBE16(b, 3);
    appendBE16(b, w);
    appendBE16(b, h);
    appendBE16(b, 3);
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 255});  // minimum and maximum pixel value
    // Pads the header to its fixed 512 bytes, after which the pixel data begins.
    b.resize(512, 0);
    for (std::uint32_t i = 0; i < kSmallWidth * kSmallHeight * 3; ++i) b.push_back(static_cast<std::uint8_t>(i * 13));
    return b;
}

// DDS, uncompressed 32-bit pixels.
Bytes dds(std::uint32_t w, std::uint32_t h) {
    Bytes b = {'D', 'D', 'S', ' '};
    appendLE32(b, 124);
    appendLE32(b, 0x1 | 0x2 | 0x4 | 0x1000);  // caps, height, width, pixel format
    appendLE32(b, h);
    appendLE32(b, w);
    // Zeroes the header fields in between, so that the pixel format block starts at offset 76.
    b.resize(4 + 72, 0);
    appendLE32(b, 32);    // pixel format size
    appendLE32(b, 0x41);  // RGB with alpha
    appendLE32(b, 0);
    appendLE32(b, 32);
    // The bit masks for red, green, blue and alpha, in that order.
    appendLE32(b, 0x00ff0000);
    appendLE32(b, 0x0000ff00);
    appendLE32(b, 0x000000ff);
    appendLE32(b, 0xff000000);
    appendLE32(b, 0x1000);  // texture
    b.resize(4 + 124, 0);
    for (std::uint32_t i = 0; i < kSmallWidth * kSmallHeight * 4; ++i) b.push_back(static_cast<std::uint8_t>(i * 5));
    return b;
}

}  // namespace

// Built once on first use and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<HostileFormat>& hostileFormats() {
    static const std::vector<HostileFormat> formats = {
        {"png", "png", &png},   {"bmp", "bmp", &bmp},   {"gif", "gif", &gif},    {"tiff", "tif", &tiff},
        {"jpeg", "jpg", &jpeg}, {"ppm", "ppm", &ppm},   {"tga", "tga", &tga},    {"pcx", "pcx", &pcx},
        {"wbmp", "wbmp", &wbmp}, {"sgi", "sgi", &sgi}, {"dds", "dds", &dds},
    };
    return formats;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qelv::test
