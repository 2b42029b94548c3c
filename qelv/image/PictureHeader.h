// The picture size a file's header announces, for the formats whose decoder cannot be
// asked for it without decoding every pixel, and the header checks that keep files a
// decoder is known to mishandle away from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qelv/image/PictureFormat.h"

namespace qelv {

struct DeclaredSize {
    std::int64_t width;
    std::int64_t height;
};

// True when readDeclaredSize knows how to read the header of this format.
bool hasHeaderReader(PictureFormat format);

// Reads the size from the first bytes of a file of that format (the whole file, or a
// prefix of at least kHeaderPrefixSize bytes). Where a file can hold pictures of several
// sizes (a GIF's screen and its first image, an MNG and its first frame) the largest is
// given, since the decoder may allocate for it. std::nullopt when the bytes do not form
// a header of the format.
std::optional<DeclaredSize> readDeclaredSize(PictureFormat format, const std::uint8_t* bytes, std::size_t size);

inline constexpr std::size_t kHeaderPrefixSize = 1 << 20;

// False for a file that the decoder of this format is known to mishandle, each
// of which crashes the process: a PCX whose lines are shorter than its width (the
// decoder reads past its line buffer), a PSD that ends inside the sections before its
// pixel data, a TGA whose header fields take values outside the format. bytes holds
// the file's first size bytes, fileSize is its whole length. True for formats without
// such a check.
bool headerIsDecodable(PictureFormat format, const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize);
bool hasHeaderCheck(PictureFormat format);

// The fewest bytes a file of that format can hold a picture of that size in (from the
// format's compression bound: LZW codes of GIF, deflate of PNG, the uncompressed rows of
// a BMP), when the format makes that decidable; a shorter file is truncated. bytes holds
// the file's first size bytes.
std::optional<std::uint64_t> minimumFileSize(PictureFormat format, const std::uint8_t* bytes, std::size_t size,
                                             std::int64_t width, std::int64_t height);
bool hasMinimumSize(PictureFormat format);

// A BMP whose info header is of version 4 or 5 (108 or 124 bytes), rewritten with the
// version 3 header (40 bytes, and the three colour masks of a bit-field picture) that
// those begin with; the pixels and palette stay, their offset adjusted. False, leaving
// out alone, for any other file.
bool bmpWithVersion3Header(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace qelv
