// The three colour planes a fast decoding path fills, in place of the picture decoder's
// interleaved rows.
#pragma once

#include <cstdint>
#include <memory>

namespace qelv {

struct ColourPlanes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // width * height bytes each, row 0 at the top.
    std::unique_ptr<std::uint8_t[]> red, green, blue;
};

}  // namespace qelv
