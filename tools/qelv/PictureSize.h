// The width and height a picture file announces in its header, read from its first
// bytes without decoding it, so that the tuning page can refuse a huge picture before
// any pixel memory is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qelv::cli {

struct AnnouncedSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size announced by a PNG, JPEG, GIF or BMP header; nothing for other formats and
// for headers that end early or contradict themselves. Reads at most size bytes.
std::optional<AnnouncedSize> announcedSize(const std::uint8_t* data, std::size_t size);

}  // namespace qelv::cli
