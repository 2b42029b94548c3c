#include "qelv/image/PictureHeader.h"

#include <algorithm>
#include <cstring>

namespace qelv {
namespace {

// Bounds-checked reads from the file's first bytes; a read past the end yields nothing.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool has(std::size_t offset, std::size_t count) const { return offset <= size_ && count <= size_ - offset; }
    std::uint8_t at(std::size_t offset) const { return data_[offset]; }
    std::uint32_t le16(std::size_t o) const { return at(o) | at(o + 1) << 8; }
    std::uint32_t be16(std::size_t o) const { return at(o) << 8 | at(o + 1); }
    std::uint32_t le32(std::size_t o) const { return le16(o) | le16(o + 2) << 16; }
    std::uint32_t be32(std::size_t o) const { return be16(o) << 16 | be16(o + 2); }
    bool matches(std::size_t offset, const char* text) const {
        const std::size_t n = std::strlen(text);
        return has(offset, n) && std::memcmp(data_ + offset, text, n) == 0;
    }
    // Offset of the first occurrence of pattern (count bytes) at or after from.
    std::optional<std::size_t> find(const char* pattern, std::size_t count, std::size_t from = 0) const {
        if (count == 0 || size_ < count) return std::nullopt;
        for (std::size_t o = from; o + count <= size_; ++o)
            if (std::memcmp(data_ + o, pattern, count) == 0) return o;
        return std::nullopt;
    }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

DeclaredSize larger(DeclaredSize a, DeclaredSize b) { return {std::max(a.width, b.width), std::max(a.height, b.height)}; }

// GIF: the logical screen, and the first image descriptor after any extensions.
std::optional<DeclaredSize> gifSize(const Bytes& b) {
    if (!(b.matches(0, "GIF87a") || b.matches(0, "GIF89a")) || !b.has(6, 7)) return std::nullopt;
    DeclaredSize size{b.le16(6), b.le16(8)};
    std::size_t o = 13;
    if (b.at(10) & 0x80) o += 3u * (2u << (b.at(10) & 7));  // global colour table
    while (b.has(o, 1)) {
        const std::uint8_t block = b.at(o);
        if (block == 0x2C) {  // image descriptor: left, top, width, height
            if (!b.has(o + 1, 8)) return std::nullopt;
            const DeclaredSize image{std::int64_t{b.le16(o + 1)} + b.le16(o + 5), std::int64_t{b.le16(o + 3)} + b.le16(o + 7)};
            return larger(size, image);
        }
        if (block != 0x21 || !b.has(o + 1, 1)) return std::nullopt;  // neither image nor extension
        o += 2;  // introducer and label, then sub-blocks until an empty one
        for (;;) {
            if (!b.has(o, 1)) return std::nullopt;
            const std::uint8_t length = b.at(o);
            o += 1u + length;
            if (length == 0) break;
        }
    }
    return std::nullopt;  // no image within the bytes read
}

// WBMP: type 0, a fixed header byte, then width and height as multi-byte integers of
// 7 bits per byte.
std::optional<DeclaredSize> wbmpSize(const Bytes& b) {
    std::size_t o = 0;
    auto multiByte = [&](std::int64_t& value) {
        value = 0;
        for (int n = 0; n < 5; ++n) {
            if (!b.has(o, 1)) return false;
            const std::uint8_t byte = b.at(o++);
            value = value << 7 | (byte & 0x7f);
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    };
    std::int64_t type = 0;
    if (!multiByte(type) || type != 0 || !b.has(o, 1)) return std::nullopt;
    // Type 0 has no extension headers; a file announcing some is not read, since the
    // decoder would parse them its own way before it reads the size.
    if (b.at(o++) & 0x80) return std::nullopt;
    DeclaredSize size{};
    if (!multiByte(size.width) || !multiByte(size.height)) return std::nullopt;
    return size;
}

std::optional<DeclaredSize> sgiSize(const Bytes& b) {
    if (!b.has(0, 10) || b.be16(0) != 474) return std::nullopt;
    return DeclaredSize{b.be16(6), b.be16(8)};
}

std::optional<DeclaredSize> ddsSize(const Bytes& b) {
    if (!b.matches(0, "DDS ") || !b.has(12, 8)) return std::nullopt;
    return DeclaredSize{b.le32(16), b.le32(12)};
}

// MNG: the MHDR frame size, and the first embedded PNG or JNG header.
std::optional<DeclaredSize> mngSize(const Bytes& b) {
    if (!b.matches(0, "\x8aMNG\r\n\x1a\n") || !b.matches(12, "MHDR") || !b.has(16, 8)) return std::nullopt;
    DeclaredSize size{b.be32(16), b.be32(20)};
    for (std::size_t o = 8; b.has(o, 8);) {
        const std::uint32_t length = b.be32(o);
        if (b.matches(o + 4, "IHDR") || b.matches(o + 4, "JHDR")) {
            if (!b.has(o + 8, 8)) return std::nullopt;
            return larger(size, {b.be32(o + 8), b.be32(o + 12)});
        }
        o += 12u + std::size_t{length};
    }
    return size;
}

// IFF ILBM or PBM: the BMHD chunk inside the FORM.
std::optional<DeclaredSize> iffSize(const Bytes& b) {
    if (!b.matches(0, "FORM")) return std::nullopt;
    for (std::size_t o = 12; b.has(o, 8);) {
        const std::uint32_t length = b.be32(o + 4);
        if (b.matches(o, "BMHD")) {
            if (!b.has(o + 8, 4)) return std::nullopt;
            return DeclaredSize{b.be16(o + 8), b.be16(o + 10)};
        }
        o += 8u + std::size_t{length} + (length & 1);  // chunks are padded to even length
    }
    return std::nullopt;
}

// JPEG 2000 code stream: the SIZ marker segment's reference grid size.
std::optional<DeclaredSize> sizMarker(const Bytes& b, std::size_t from) {
    const auto o = b.find("\xff\x4f\xff\x51", 4, from);
    if (!o || !b.has(*o + 8, 8)) return std::nullopt;
    return DeclaredSize{b.be32(*o + 8), b.be32(*o + 12)};
}

// JP2: the image header box (height before width), and the code stream it wraps.
std::optional<DeclaredSize> jp2Size(const Bytes& b) {
    const auto o = b.find("ihdr", 4);
    if (!o || !b.has(*o + 4, 8)) return std::nullopt;
    const DeclaredSize header{b.be32(*o + 8), b.be32(*o + 4)};
    const auto stream = sizMarker(b, *o);
    return stream ? larger(header, *stream) : header;
}

// PICT: the picture frame, with or without the 512-byte file header before it.
std::optional<DeclaredSize> pictSize(const Bytes& b) {
    DeclaredSize size{0, 0};
    bool found = false;
    for (const std::size_t base : {std::size_t{0}, std::size_t{512}}) {
        if (!b.has(base + 2, 8)) continue;
        auto s16 = [&](std::size_t o) { return static_cast<std::int64_t>(static_cast<std::int16_t>(b.be16(o))); };
        const std::int64_t top = s16(base + 2), left = s16(base + 4), bottom = s16(base + 6), right = s16(base + 8);
        size = larger(size, {std::max<std::int64_t>(right - left, 0), std::max<std::int64_t>(bottom - top, 0)});
        found = true;
    }
    return found ? std::optional(size) : std::nullopt;
}

// XBM: C source text with "#define <name>_width <n>" and "#define <name>_height <n>".
std::optional<DeclaredSize> xbmSize(const Bytes& b) {
    auto number = [&](const char* key) -> std::optional<std::int64_t> {
        const auto o = b.find(key, std::strlen(key));
        if (!o) return std::nullopt;
        std::size_t p = *o + std::strlen(key);
        while (b.has(p, 1) && (b.at(p) == ' ' || b.at(p) == '\t')) ++p;
        std::int64_t value = 0;
        bool digits = false;
        while (b.has(p, 1) && b.at(p) >= '0' && b.at(p) <= '9' && value < (std::int64_t{1} << 40)) {
            value = value * 10 + (b.at(p++) - '0');
            digits = true;
        }
        return digits ? std::optional(value) : std::nullopt;
    };
    const auto width = number("_width");
    const auto height = number("_height");
    if (!width || !height) return std::nullopt;
    return DeclaredSize{*width, *height};
}

// PCX: a version-5 style header of 128 bytes. The decoder reads bytesPerLine bytes per
// plane and row and unpacks width pixels of bitsPerPixel from them, so every line must
// hold a whole row; only the depth and plane combinations it decodes are accepted.
bool pcxIsDecodable(const Bytes& b) {
    if (!b.has(0, 128) || b.at(0) != 10 || b.at(2) > 1) return false;
    const std::uint32_t bits = b.at(3);
    const std::uint32_t planes = b.at(65);
    const bool known = (bits == 1 && (planes == 1 || planes == 4)) || (bits == 4 && planes == 1) ||
                       (bits == 8 && (planes == 1 || planes == 3 || planes == 4));
    const std::uint32_t xMin = b.le16(4), yMin = b.le16(6), xMax = b.le16(8), yMax = b.le16(10);
    if (!known || xMax < xMin || yMax < yMin) return false;
    const std::uint64_t width = std::uint64_t{xMax} - xMin + 1;
    return std::uint64_t{b.le16(66)} * 8 >= width * bits;
}

// PSD (version 1) or PSB (version 2): a 26-byte header, then the colour mode data, the
// image resources and the layer and mask information, each behind its length (4 bytes;
// 8 for the last section of a PSB), then the pixel data behind its 2-byte compression
// code. The decoder does not check its reads in any of these, so the file must hold
// them whole. A length beyond the bytes read cannot be checked and is let through.
bool psdIsDecodable(const Bytes& b, std::uint64_t fileSize) {
    if (!b.matches(0, "8BPS") || !b.has(0, 26)) return false;
    const std::uint32_t version = b.be16(4);
    if (version != 1 && version != 2) return false;
    std::uint64_t o = 26;
    for (int section = 0; section < 3; ++section) {
        const std::uint64_t lengthSize = (version == 2 && section == 2) ? 8 : 4;
        if (o + lengthSize > fileSize) return false;
        if (!b.has(static_cast<std::size_t>(o), static_cast<std::size_t>(lengthSize))) return true;
        const auto at = static_cast<std::size_t>(o);
        const std::uint64_t length = lengthSize == 8 ? (std::uint64_t{b.be32(at)} << 32 | b.be32(at + 4)) : b.be32(at);
        if (length > fileSize) return false;
        o += lengthSize + length;
    }
    // The pixel data: raw planes, or run-length rows behind a table of their byte
    // counts (2 bytes each; 4 in a PSB).
    if (o + 2 > fileSize) return false;
    if (!b.has(static_cast<std::size_t>(o), 2)) return true;
    const std::uint32_t compression = b.be16(static_cast<std::size_t>(o));
    o += 2;
    const std::uint64_t channels = b.be16(12), height = b.be32(14), width = b.be32(18), depth = b.be16(22);
    if (compression == 0) return o + channels * height * ((width * depth + 7) / 8) <= fileSize;
    if (compression != 1) return true;
    const std::uint64_t countSize = version == 2 ? 4 : 2;
    const std::uint64_t rows = channels * height;
    if (o + rows * countSize > fileSize) return false;
    std::uint64_t data = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const auto at = static_cast<std::size_t>(o + row * countSize);
        if (!b.has(at, static_cast<std::size_t>(countSize))) return true;
        data += countSize == 4 ? b.be32(at) : b.be16(at);
    }
    return o + rows * countSize + data <= fileSize;
}

// TGA: an 18-byte header, the image identifier, the colour map, then the pixels. The
// decoder trusts the header's fields (a colour map type of 97 made it allocate a
// negative size and crash), so only the combinations of the format are let through:
// colour map type 0 or 1 (1 for colour-mapped pictures, with a known entry size),
// an image type that carries pixels and a known pixel depth, and a file long enough
// for the header, identifier and colour map.
bool tgaIsDecodable(const Bytes& b, std::uint64_t fileSize) {
    if (!b.has(0, 18)) return false;
    const std::uint32_t idLength = b.at(0), mapType = b.at(1), imageType = b.at(2);
    const std::uint32_t mapLength = b.le16(5), mapEntryBits = b.at(7);
    const std::uint32_t width = b.le16(12), height = b.le16(14), depth = b.at(16);
    const bool mapped = imageType == 1 || imageType == 9;
    const bool knownType = mapped || imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    if (mapType > 1 || !knownType || !knownDepth || width == 0 || height == 0) return false;
    if (mapped && (mapType != 1 || depth != 8)) return false;
    std::uint64_t mapBytes = 0;
    if (mapType == 1) {
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32) return false;
        mapBytes = std::uint64_t{mapLength} * ((mapEntryBits + 7) / 8);
    }
    return 18 + std::uint64_t{idLength} + mapBytes <= fileSize;
}

// The pixels of a GIF's first image (its descriptor, not the logical screen, which the
// decoder fills with the background colour without reading any code for it).
std::optional<std::int64_t> gifImagePixels(const Bytes& b) {
    if (!(b.matches(0, "GIF87a") || b.matches(0, "GIF89a")) || !b.has(6, 7)) return std::nullopt;
    std::size_t o = 13;
    if (b.at(10) & 0x80) o += 3u * (2u << (b.at(10) & 7));
    while (b.has(o, 1)) {
        const std::uint8_t block = b.at(o);
        if (block == 0x2C) {
            if (!b.has(o + 1, 8)) return std::nullopt;
            return std::int64_t{b.le16(o + 5)} * b.le16(o + 7);
        }
        if (block != 0x21 || !b.has(o + 1, 1)) return std::nullopt;
        o += 2;
        for (;;) {
            if (!b.has(o, 1)) return std::nullopt;
            const std::uint8_t length = b.at(o);
            o += 1u + length;
            if (length == 0) break;
        }
    }
    return std::nullopt;
}

}  // namespace

bool hasMinimumSize(PictureFormat format) {
    return format == PictureFormat::Gif || format == PictureFormat::Png || format == PictureFormat::Bmp;
}

std::optional<std::uint64_t> minimumFileSize(PictureFormat format, const std::uint8_t* bytes, std::size_t size,
                                             std::int64_t width, std::int64_t height) {
    const Bytes b(bytes, bytes != nullptr ? size : 0);
    if (width <= 0 || height <= 0) return std::nullopt;
    switch (format) {
        case PictureFormat::Gif: {
            // A code is at least 3 bits wide and stands for at most 4096 pixels (the
            // longest string of a 12-bit dictionary).
            const auto pixels = gifImagePixels(b);
            if (!pixels) return std::nullopt;
            return 13 + static_cast<std::uint64_t>(*pixels) * 3 / (8 * 4096);
        }
        case PictureFormat::Png: {
            // Deflate expands at most 1032 times; every row carries a filter byte.
            if (!b.matches(12, "IHDR") || !b.has(16, 13)) return std::nullopt;
            const std::uint64_t depth = b.at(24);
            const std::uint8_t colour = b.at(25);
            const std::uint64_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            const std::uint64_t row = 1 + (static_cast<std::uint64_t>(width) * channels * depth + 7) / 8;
            return 33 + row * static_cast<std::uint64_t>(height) / 1032;
        }
        case PictureFormat::Bmp: {
            // Only uncompressed rows (and bit fields) have a size known in advance; each
            // row is padded to 4 bytes.
            if (!b.matches(0, "BM") || !b.has(14, 20)) return std::nullopt;
            const std::uint32_t compression = b.le32(30);
            const std::uint64_t bits = b.le16(28);
            if ((compression != 0 && compression != 3) || bits == 0 || bits > 32) return std::nullopt;
            // The last row need not carry its padding: some writers leave it out.
            const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
            const std::uint64_t lastRow = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
            return std::uint64_t{b.le32(10)} + stride * static_cast<std::uint64_t>(height - 1) + lastRow;
        }
        default: return std::nullopt;
    }
}

bool bmpWithVersion3Header(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& out) {
    const Bytes b(bytes, bytes != nullptr ? size : 0);
    if (!b.matches(0, "BM") || !b.has(14, 4)) return false;
    const std::uint32_t header = b.le32(14);
    if ((header != 108 && header != 124) || !b.has(14, header)) return false;
    // Bit-field pictures keep their three masks, which follow a version 3 header.
    const std::size_t kept = b.le32(30) == 3 ? 52 : 40;
    const std::size_t removed = header - kept;
    out.assign(bytes, bytes + 14 + kept);
    out.insert(out.end(), bytes + 14 + header, bytes + size);
    auto put32 = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put32(14, 40);
    const std::uint32_t pixels = b.le32(10);
    if (pixels >= 14 + header) put32(10, static_cast<std::uint32_t>(pixels - removed));
    put32(2, static_cast<std::uint32_t>(out.size()));
    return true;
}

bool hasHeaderCheck(PictureFormat format) {
    return format == PictureFormat::Pcx || format == PictureFormat::Psd || format == PictureFormat::Tga;
}

bool headerIsDecodable(PictureFormat format, const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize) {
    const Bytes b(bytes, bytes != nullptr ? size : 0);
    switch (format) {
        case PictureFormat::Pcx: return pcxIsDecodable(b);
        case PictureFormat::Psd: return psdIsDecodable(b, fileSize);
        case PictureFormat::Tga: return tgaIsDecodable(b, fileSize);
        default: return true;
    }
}

bool hasHeaderReader(PictureFormat format) {
    switch (format) {
        case PictureFormat::Gif:
        case PictureFormat::Wbmp:
        case PictureFormat::Sgi:
        case PictureFormat::Dds:
        case PictureFormat::Mng:
        case PictureFormat::Iff:
        case PictureFormat::J2k:
        case PictureFormat::Jp2:
        case PictureFormat::Pict:
        case PictureFormat::Xbm:
            return true;
        default:
            return false;
    }
}

std::optional<DeclaredSize> readDeclaredSize(PictureFormat format, const std::uint8_t* bytes, std::size_t size) {
    const Bytes b(bytes, bytes != nullptr ? size : 0);
    switch (format) {
        case PictureFormat::Gif: return gifSize(b);
        case PictureFormat::Wbmp: return wbmpSize(b);
        case PictureFormat::Sgi: return sgiSize(b);
        case PictureFormat::Dds: return ddsSize(b);
        case PictureFormat::Mng: return mngSize(b);
        case PictureFormat::Iff: return iffSize(b);
        case PictureFormat::J2k: return sizMarker(b, 0);
        case PictureFormat::Jp2: return jp2Size(b);
        case PictureFormat::Pict: return pictSize(b);
        case PictureFormat::Xbm: return xbmSize(b);
        default: return std::nullopt;
    }
}

}  // namespace qelv
