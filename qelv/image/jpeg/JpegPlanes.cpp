// The JPEG fast path over Debian's libjpeg; a build without it has the fallback only.
#include "qelv/image/jpeg/JpegPlanes.h"

#if defined(QELV_HAVE_LIBJPEG)
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

// jpeglib.h leaves FILE and size_t to its includer.
#include <jpeglib.h>

#include "qelv/platform/FirstTouch.h"
#endif

namespace qelv {

#if defined(QELV_HAVE_LIBJPEG)

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps
// back to the decode's start. Warnings (damaged data that libjpeg decodes around) are
// only counted: a picture with any goes to the decoder, which reports them.
struct ErrorManager {
    jpeg_error_mgr base;  // first: libjpeg sees a jpeg_error_mgr*
    std::jmp_buf back;
};

[[noreturn]] void leave(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->back, 1); }

void keepQuiet(j_common_ptr /*info*/) {}

// libjpeg calls the monitor as it goes (every few rows of blocks in each pass): the
// progress is told from there and a cancel jumps back like an error.
struct ProgressMonitor {
    jpeg_progress_mgr base;  // first: libjpeg sees a jpeg_progress_mgr*
    PlanesWatch* watch = nullptr;
    int told = 0;  // hundredths told so far
};

void monitor(j_common_ptr info) {
    auto* progress = reinterpret_cast<ProgressMonitor*>(info->progress);
    PlanesWatch& watch = *progress->watch;
    if (watch.cancel != nullptr && watch.cancel->load(std::memory_order_relaxed) != 0) {
        watch.cancelled = true;
        leave(info);
    }
    const jpeg_progress_mgr& at = progress->base;
    if (!watch.progress || at.total_passes <= 0 || at.pass_limit <= 0) return;
    const double done = (at.completed_passes + static_cast<double>(at.pass_counter) / static_cast<double>(at.pass_limit)) /
                        at.total_passes;
    const int hundredths = static_cast<int>(done * 100.0);
    if (hundredths > progress->told && hundredths < 100) {
        progress->told = hundredths;
        // An exception must not unwind through libjpeg's frames: it ends the decode as
        // an error does, once it has been caught here.
        bool told = true;
        try {
            watch.progress(static_cast<float>(hundredths) / 100.0f);
        } catch (...) {
            told = false;
        }
        if (!told) leave(info);
    }
}

std::uint16_t read16(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t read32(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                     : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}

// The turn the EXIF blocks among the saved markers ask for, as EXIF numbers it (1: as
// stored, 2 to 8: mirrored and turned): 1 without EXIF, nothing when it cannot be read
// plainly (a second block, a directory that does not read, the orientation given twice,
// not as one short, or out of range), which is the decoder's to judge.
std::optional<int> exifOrientation(const jpeg_decompress_struct& info) {
    static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    constexpr std::uint16_t kOrientationTag = 0x0112;
    constexpr std::uint16_t kShortType = 3;
    int blocks = 0;
    int orientation = 1;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < sizeof kExif ||
            std::memcmp(marker->data, kExif, sizeof kExif) != 0)
            continue;
        if (++blocks > 1 || marker->data_length != marker->original_length) return std::nullopt;
        const std::uint8_t* tiff = marker->data + sizeof kExif;
        const std::size_t size = marker->data_length - sizeof kExif;
        if (size < 8) return std::nullopt;
        bool bigEndian = false;
        if (tiff[0] == 'M' && tiff[1] == 'M') {
            bigEndian = true;
        } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
            return std::nullopt;
        }
        if (read16(tiff + 2, bigEndian) != 42) return std::nullopt;
        const std::uint32_t directory = read32(tiff + 4, bigEndian);
        if (directory < 8 || directory > size - 2) return std::nullopt;
        const std::uint16_t entries = read16(tiff + directory, bigEndian);
        if (entries > (size - directory - 2) / 12) return std::nullopt;
        int found = 0;
        for (std::uint16_t e = 0; e < entries; ++e) {
            const std::uint8_t* entry = tiff + directory + 2 + 12 * static_cast<std::size_t>(e);
            if (read16(entry, bigEndian) != kOrientationTag) continue;
            if (++found > 1 || read16(entry + 2, bigEndian) != kShortType || read32(entry + 4, bigEndian) != 1)
                return std::nullopt;
            orientation = read16(entry + 8, bigEndian);
            if (orientation < 1 || orientation > 8) return std::nullopt;
        }
    }
    return orientation;
}

// Where the stored pixel (x, y) of a width x height picture goes in the planes of the
// picture as EXIF orientation o shows it: as a start and a step per stored pixel along
// the row, for each stored row y. Orientations 5 to 8 swap the sides.
struct Placement {
    std::ptrdiff_t start;
    std::ptrdiff_t step;
};

Placement placeRow(int orientation, std::ptrdiff_t y, std::ptrdiff_t width, std::ptrdiff_t height) {
    switch (orientation) {
        case 2: return {y * width + width - 1, -1};                 // mirrored left to right
        case 3: return {(height - 1 - y) * width + width - 1, -1};  // half a turn
        case 4: return {(height - 1 - y) * width, 1};               // mirrored top to bottom
        // The shown picture is height wide: a stored row becomes a column.
        case 5: return {y, height};                                        // mirrored along the diagonal
        case 6: return {height - 1 - y, height};                           // a quarter turn clockwise
        case 7: return {(width - 1) * height + height - 1 - y, -height};   // the other diagonal
        case 8: return {(width - 1) * height + y, -height};                // a quarter turn anticlockwise
        default: return {y * width, 1};
    }
}

// Everything a decode keeps across a jump back from libjpeg: the jump lands in run(),
// so what run() needs afterwards, and everything with a destructor, lives here.
struct Decoding {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    ProgressMonitor progress{};
    bool created = false;
    std::vector<std::uint8_t> file;
    ColourPlanes planes;
    std::vector<std::uint8_t> rows;
    // After the planes: it stops mapping them before they go.
    std::optional<platform::BackgroundPrefault> prefault;

    Decoding() = default;
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;
    ~Decoding() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// Rows decoded before they are placed in the planes: for a turned picture the batch's
// height is the run written at once into each row of the planes.
constexpr int kRowsPerBatch = 32;

// Decodes d.file into d.planes; false where the path leaves the file to the decoder.
bool run(Decoding& d, std::int64_t maxPixels, bool applyOrientation, PlanesWatch& watch) {
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = leave;
    d.errors.base.output_message = keepQuiet;
    if (setjmp(d.errors.back) != 0) return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.progress.base.progress_monitor = monitor;
    d.progress.watch = &watch;
    d.info.progress = &d.progress.base;
    jpeg_mem_src(&d.info, d.file.data(), static_cast<unsigned long>(d.file.size()));
    if (applyOrientation) jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xffff);
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;
    const bool grey = d.info.num_components == 1 && d.info.jpeg_color_space == JCS_GRAYSCALE;
    const bool colour =
        d.info.num_components == 3 && (d.info.jpeg_color_space == JCS_YCbCr || d.info.jpeg_color_space == JCS_RGB);
    if (d.info.data_precision != 8 || !(grey || colour)) return false;
    const int channels = grey ? 1 : 3;
    int orientation = 1;
    if (applyOrientation) {
        const std::optional<int> asked = exifOrientation(d.info);
        if (!asked) return false;
        orientation = *asked;
    }
    const std::int64_t width = d.info.image_width;
    const std::int64_t height = d.info.image_height;
    if (width <= 0 || height <= 0 || width > maxPixels || height > maxPixels || width * height > maxPixels) return false;
    // The settings the decoder loads JPEG files with, so that the pixels are its own.
    d.info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    d.info.dct_method = JDCT_IFAST;
    d.info.do_fancy_upsampling = FALSE;

    const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    const bool sidesSwap = orientation >= 5;
    d.prefault.emplace();
    startPlanes(d.planes, static_cast<std::int32_t>(sidesSwap ? height : width),
                static_cast<std::int32_t>(sidesSwap ? width : height), watch, *d.prefault);
    d.rows.resize(rowBytes * kRowsPerBatch);
    if (watch.sized) watch.sized(d.planes.width, d.planes.height, 1 + d.prefault->helpers());

    // A progressive file is read whole here, scan by scan, before the first row.
    if (!jpeg_start_decompress(&d.info)) return false;
    if (d.info.output_components != channels || d.info.output_width != d.info.image_width ||
        d.info.output_height != d.info.image_height)
        return false;
    JSAMPROW pointers[kRowsPerBatch];
    for (int k = 0; k < kRowsPerBatch; ++k) pointers[k] = d.rows.data() + static_cast<std::size_t>(k) * rowBytes;
    // A grey sample is all three colours, as the decoder's rows give it.
    const std::size_t green = channels == 3 ? 1 : 0;
    const std::size_t blue = channels == 3 ? 2 : 0;
    // Held apart: a store through a byte pointer could change what the planes' owners
    // hold, so reading the planes through them would load each pointer anew per byte.
    std::uint8_t* const redPlane = d.planes.red.get();
    std::uint8_t* const greenPlane = d.planes.green.get();
    std::uint8_t* const bluePlane = d.planes.blue.get();
    while (d.info.output_scanline < d.info.output_height) {
        // A batch of rows: libjpeg gives one or two block rows' worth per call.
        const std::size_t y0 = d.info.output_scanline;
        std::size_t rows = 0;
        while (rows < static_cast<std::size_t>(kRowsPerBatch) && d.info.output_scanline < d.info.output_height) {
            const JDIMENSION got =
                jpeg_read_scanlines(&d.info, pointers + rows, static_cast<JDIMENSION>(kRowsPerBatch - rows));
            if (got == 0) return false;
            rows += got;
        }
        if (orientation < 5) {
            // Each stored row stays a row, read forwards or backwards.
            for (std::size_t k = 0; k < rows; ++k) {
                const std::uint8_t* source = pointers[k];
                const Placement place = placeRow(orientation, static_cast<std::ptrdiff_t>(y0 + k), width, height);
                std::ptrdiff_t at = place.start;
                for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x, source += channels, at += place.step) {
                    redPlane[at] = source[0];
                    greenPlane[at] = source[green];
                    bluePlane[at] = source[blue];
                }
            }
            continue;
        }
        // A stored row becomes a column: the batch's pixels of one stored column land side
        // by side in one row of the planes, so they are written together, a run of the
        // batch's height at a time, rather than a byte per row of the planes per row read.
        const Placement first = placeRow(orientation, static_cast<std::ptrdiff_t>(y0), width, height);
        const std::ptrdiff_t along = placeRow(orientation, static_cast<std::ptrdiff_t>(y0) + 1, width, height).start - first.start;
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            const std::ptrdiff_t at = first.start + static_cast<std::ptrdiff_t>(x) * first.step;
            const std::size_t from = x * static_cast<std::size_t>(channels);
            for (std::size_t k = 0; k < rows; ++k) {
                const std::uint8_t* source = pointers[k] + from;
                const auto to = static_cast<std::size_t>(at + static_cast<std::ptrdiff_t>(k) * along);
                redPlane[to] = source[0];
                greenPlane[to] = source[green];
                bluePlane[to] = source[blue];
            }
        }
    }
    if (!jpeg_finish_decompress(&d.info)) return false;
    return d.errors.base.num_warnings == 0;
}

// The whole file, or nothing when it cannot be read.
bool readWhole(const char* path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size > 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

}  // namespace

std::optional<ColourPlanes> decodeJpegPlanes(const char* path, std::int64_t maxPixels, bool applyOrientation,
                                             PlanesWatch& watch) {
    watch.cancelled = false;
    if (path == nullptr) return std::nullopt;
    try {
        Decoding d;
        if (!readWhole(path, d.file)) return std::nullopt;
        if (!run(d, maxPixels, applyOrientation, watch)) return std::nullopt;
        d.prefault.reset();
        return std::move(d.planes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool haveJpegPlanes() { return true; }

#else

std::optional<ColourPlanes> decodeJpegPlanes(const char* /*path*/, std::int64_t /*maxPixels*/,
                                             bool /*applyOrientation*/, PlanesWatch& watch) {
    watch.cancelled = false;
    return std::nullopt;
}

bool haveJpegPlanes() { return false; }

#endif

}  // namespace qelv
