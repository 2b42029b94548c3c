#include "PictureSize.h"

#include <cstring>

namespace qelv::cli {
namespace {

std::uint32_t bigEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}

std::uint32_t littleEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

std::optional<AnnouncedSize> png(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, then the IHDR chunk: length (4), type (4), width (4), height (4).
    if (size < 24 || std::memcmp(data, signature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return AnnouncedSize{bigEndian(data + 16, 4), bigEndian(data + 20, 4)};
}

std::optional<AnnouncedSize> gif(const std::uint8_t* data, std::size_t size) {
    if (size < 10 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)) return std::nullopt;
    return AnnouncedSize{littleEndian(data + 6, 2), littleEndian(data + 8, 2)};
}

std::optional<AnnouncedSize> bmp(const std::uint8_t* data, std::size_t size) {
    // File header (14 bytes), then the info header: its size, then width and height as
    // signed 32-bit numbers (a negative height means top row first).
    if (size < 26 || data[0] != 'B' || data[1] != 'M') return std::nullopt;
    const std::uint32_t infoSize = littleEndian(data + 14, 4);
    if (infoSize == 12) return AnnouncedSize{littleEndian(data + 18, 2), littleEndian(data + 20, 2)};
    const auto width = static_cast<std::int32_t>(littleEndian(data + 18, 4));
    const auto height = static_cast<std::int32_t>(littleEndian(data + 22, 4));
    return AnnouncedSize{width < 0 ? -static_cast<std::int64_t>(width) : width,
                         height < 0 ? -static_cast<std::int64_t>(height) : height};
}

// Walks the marker segments up to the first start-of-frame, which holds the size.
std::optional<AnnouncedSize> jpeg(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        // Markers without a length: TEM, RSTn, SOI.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, or scan before any frame
        const std::uint32_t length = bigEndian(data + at + 2, 2);
        if (length < 2) return std::nullopt;
        // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC): precision, height, width.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || at + 9 > size) return std::nullopt;
            return AnnouncedSize{bigEndian(data + at + 7, 2), bigEndian(data + at + 5, 2)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AnnouncedSize> announcedSize(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return std::nullopt;
    for (auto reader : {png, jpeg, gif, bmp})
        if (auto found = reader(data, size)) return found;
    return std::nullopt;
}

}  // namespace qelv::cli
