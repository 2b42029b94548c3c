// The three colour planes a fast decoding path fills, in place of the picture decoder's
// interleaved rows, and what such a decode is told and looks at as it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "qelv/platform/FirstTouch.h"

namespace qelv {

struct ColourPlanes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // width * height bytes each, row 0 at the top.
    std::unique_ptr<std::uint8_t[]> red, green, blue;
};

// What a watched decode of a fast path is told and looks at: progress is told the
// fraction decoded (in steps of about a hundredth), the cancel flag is looked at as
// often; cancelled is set when it stopped the decode (which then gives nothing). threads
// is the conversion's thread setting (0 = by the picture's size): from 2 on, helpers have
// the planes' pages mapped while the pixels are decoded into them. sized is told the
// picture's size once its planes are had, before the pixels are decoded, and the threads
// then at work (the decoding one and those helpers), so that the caller can use the
// others meanwhile.
struct PlanesWatch {
    const std::atomic<std::uint8_t>* cancel = nullptr;
    std::function<void(float fraction)> progress;
    std::int32_t threads = 1;
    std::function<void(std::int32_t width, std::int32_t height, std::int32_t busyThreads)> sized;
    bool cancelled = false;
};

// Helpers that map the planes ahead of a decoder: two keep ahead of it even where a
// 2 MiB page takes 8 ms to set up (a decoder fills about 0.3 MB of planes a ms).
inline constexpr std::int32_t kPlaneMappers = 2;

// Takes the planes of a width x height picture (std::bad_alloc when they cannot be
// had), with the advice for large pages, and starts the helpers (as many as the watch's
// thread setting allows, at most kPlaneMappers) that map them while the pixels are
// decoded into them; prefault stops them before the planes go, so it must be destroyed
// first.
void startPlanes(ColourPlanes& planes, std::int32_t width, std::int32_t height, const PlanesWatch& watch,
                 platform::BackgroundPrefault& prefault);

}  // namespace qelv
