/*
 * Allocates three colour planes of equal size, registers each with the prefault object, and starts
 * its threads once all three are known, so that pages can be mapped while a decoder writes.
 */
#include "qelv/image/ColourPlanes.h"

#include <algorithm>
#include <cstddef>

#include "qelv/platform/Memory.h"

namespace qelv {

void startPlanes(ColourPlanes& planes, std::int32_t width, std::int32_t height, const PlanesWatch& watch,
                 platform::BackgroundPrefault& prefault) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    planes.width = width;
    planes.height = height;
    // Left unset on purpose: zeroing here would touch the pages on this thread before the helpers
    // could.
    planes.red = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    planes.green = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    planes.blue = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    for (std::uint8_t* plane : {planes.red.get(), planes.green.get(), planes.blue.get()}) {
        platform::adviseLargePages(plane, count);
        prefault.add(plane, count);
    }
    // The one added to kPlaneMappers counts the decoding thread, so the cap of 3 leaves two
    // helpers.
    prefault.start(std::min(platform::touchThreads(watch.threads, 3 * count), kPlaneMappers + 1));
}

}  // namespace qelv
