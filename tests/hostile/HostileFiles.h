// Picture files made byte by byte for the hostile-input tests: a small valid picture of
// each common format, whose header can then be made to announce another size.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qelv::test {

using Bytes = std::vector<std::uint8_t>;

struct HostileFormat {
    const char* name;       // case name, also the file name's extension
    const char* extension;
    // A picture whose header announces width x height; its pixel data is that of a
    // small picture (complete when the size is kSmallWidth x kSmallHeight).
    Bytes (*build)(std::uint32_t width, std::uint32_t height);
};

inline constexpr std::uint32_t kSmallWidth = 4;
inline constexpr std::uint32_t kSmallHeight = 3;

inline void PrintTo(const HostileFormat& f, std::ostream* os) { *os << f.name; }

// PNG, BMP, GIF, TIFF, JPEG, PPM, TGA, PCX, WBMP, SGI and DDS.
const std::vector<HostileFormat>& hostileFormats();

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);

}  // namespace qelv::test
