// The PNG fast path over Debian's libspng; a build without it has the fallback only.
#include "qelv/image/spng/PngPlanes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "qelv/platform/FirstTouch.h"

#if defined(QELV_HAVE_SPNG)
#include <spng.h>

#include "qelv/image/spng/PngInflate.h"
#endif

namespace qelv {

bool hasPngName(const char* path) {
    if (path == nullptr) return false;
    const char* dot = std::strrchr(path, '.');
    const char* extension = dot != nullptr ? dot + 1 : path;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::strlen(extension) == 3 && lower(extension[0]) == 'p' && lower(extension[1]) == 'n' &&
           lower(extension[2]) == 'g';
}

#if defined(QELV_HAVE_SPNG)

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The channels of a picture the one-call inflate takes (3 or 4), 0 for the others:
// 8-bit RGB without a transparent colour, 8-bit RGBA.
int inflatableChannels(spng_ctx* context, const spng_ihdr& header) {
    if (header.bit_depth != 8 || header.interlace_method != SPNG_INTERLACE_NONE) return 0;
    if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) return 4;
    spng_trns transparency{};
    if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR && spng_get_trns(context, &transparency) == SPNG_ECHUNKAVAIL)
        return 3;
    return 0;
}

}  // namespace

bool havePngPlanes() { return true; }

std::optional<ColourPlanes> decodePngPlanes(const char* path, std::int64_t maxPixels, double maxBytesPerPixel,
                                            bool opaqueOnly) {
    PlanesWatch unwatched;
    return decodePngPlanes(path, maxPixels, maxBytesPerPixel, opaqueOnly, unwatched);
}

std::optional<ColourPlanes> decodePngPlanes(const char* path, std::int64_t maxPixels, double maxBytesPerPixel,
                                            bool opaqueOnly, PlanesWatch& watch) {
    if (path == nullptr) return std::nullopt;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return std::nullopt;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
    const long fileBytes = std::ftell(file.get());
    if (fileBytes < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
    const std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(0));
    if (!context || spng_set_png_file(context.get(), file.get()) != 0) return std::nullopt;

    spng_ihdr header{};
    if (spng_get_ihdr(context.get(), &header) != 0) return std::nullopt;
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;
    // Each side bounded first, so the product cannot overflow.
    if (width <= 0 || height <= 0 || width > maxPixels || height > maxPixels || width * height > maxPixels)
        return std::nullopt;
    if (static_cast<double>(fileBytes) > maxBytesPerPixel * static_cast<double>(width * height)) return std::nullopt;
    // Interlaced rows arrive pass by pass; those few files go through the decoder.
    if (header.interlace_method != SPNG_INTERLACE_NONE) return std::nullopt;
    // 16-bit grey is not read as 8-bit colour by the decoder: it decides alone.
    if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE && header.bit_depth == 16) return std::nullopt;
    if (opaqueOnly) {
        if (header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
            return std::nullopt;
        // Reads the chunks before the pixels: only "no such chunk" lets the picture through.
        spng_trns transparency{};
        if (spng_get_trns(context.get(), &transparency) != SPNG_ECHUNKAVAIL) return std::nullopt;
    }

    const auto rowBytes = static_cast<std::size_t>(width) * 3;
    // The first touch of the planes, a sixth of an 8.7 MP picture's run when it is left
    // to the rows below, is done by helpers meanwhile (they stop before the planes go).
    ColourPlanes planes;
    platform::BackgroundPrefault prefault;
    std::vector<std::uint8_t> row;
    try {
        startPlanes(planes, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), watch, prefault);
        row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (watch.sized) watch.sized(planes.width, planes.height, 1 + prefault.helpers());
    if (spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) != 0) return std::nullopt;
    // The common plain 8-bit RGB and RGBA pictures, their chunks up to the pixels read
    // and judged by libspng, inflate in one call: libdeflate is several times faster
    // than zlib on the long matches of flat pictures. Anything that path does not take
    // is read row by row below, as if it had not been tried.
    if (const int channels = inflatableChannels(context.get(), header); channels != 0) {
        const InflateOutcome outcome = inflatePngPlanes(file.get(), fileBytes, channels, planes, watch);
        if (outcome == InflateOutcome::Decoded) return planes;
        if (outcome == InflateOutcome::Cancelled) return std::nullopt;
    }
    // A row every hundredth of the height (at least every row) tells the progress.
    const std::size_t reportEvery = std::max<std::size_t>(static_cast<std::size_t>(height) / 100, 1);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        if (watch.cancel != nullptr && watch.cancel->load(std::memory_order_relaxed) != 0) {
            watch.cancelled = true;
            return std::nullopt;
        }
        if (watch.progress && y % reportEvery == 0 && y > 0)
            watch.progress(static_cast<float>(static_cast<double>(y) / static_cast<double>(height)));
        const int status = spng_decode_row(context.get(), row.data(), rowBytes);
        // The last row reports the end of the image instead of 0.
        if (status != 0 && !(status == SPNG_EOI && y + 1 == static_cast<std::size_t>(height))) return std::nullopt;
        std::uint8_t* red = planes.red.get() + y * static_cast<std::size_t>(width);
        std::uint8_t* green = planes.green.get() + y * static_cast<std::size_t>(width);
        std::uint8_t* blue = planes.blue.get() + y * static_cast<std::size_t>(width);
        const std::uint8_t* source = row.data();
        for (std::int64_t x = 0; x < width; ++x, source += 3) {
            red[x] = source[0];
            green[x] = source[1];
            blue[x] = source[2];
        }
    }
    if (watch.progress) watch.progress(1.0f);
    return planes;
}

#else

bool havePngPlanes() { return false; }

std::optional<ColourPlanes> decodePngPlanes(const char*, std::int64_t, double, bool) { return std::nullopt; }

std::optional<ColourPlanes> decodePngPlanes(const char*, std::int64_t, double, bool, PlanesWatch&) { return std::nullopt; }

#endif

}  // namespace qelv
