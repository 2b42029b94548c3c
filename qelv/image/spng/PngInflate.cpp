// The one-call inflate of the PNG fast path, over Debian's libdeflate.
#include "qelv/image/spng/PngInflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "qelv/platform/FirstTouch.h"
#include "qelv/platform/Memory.h"

namespace qelv {

namespace {

// ---- Row filters -------------------------------------------------------------------
// Each filtered byte is the difference (mod 256) between the raw byte and a prediction
// from its neighbours: a the byte bytesPerPixel to the left, b the byte above, c the byte
// above a; missing neighbours (left of the first pixel) count as 0.

// Paeth's predictor: of a, b and c the one nearest to p = a + b - c, ties in that order.
// Without branches: on photos the choice is close to random and mispredicted branches
// cost several times the arithmetic.
inline std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);          // |p - a|
    const int pb = std::abs(a - c);          // |p - b|
    const int pc = std::abs(a + b - 2 * c);  // |p - c|
    // a when pa <= min(pb, pc), else b when pb <= pc, else c: selections, not jumps.
    const int bOrC = pb <= pc ? b : c;
    const int nearest = pb <= pc ? pb : pc;
    return static_cast<std::uint8_t>(pa <= nearest ? a : bOrC);
}

// Bytes per pixel as a constant for the common 3 and 4 (the compiler keeps the channels
// of one pixel in registers), as a run-time value for the rest.
template <std::size_t kStep>
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t runtimeStep) {
    const std::size_t step = kStep != 0 ? kStep : runtimeStep;
    const std::size_t first = std::min(step, n);  // the bytes without a left neighbour
    if (above == nullptr) {
        // Above the first row is a row of zeros: Up predicts 0, Paeth predicts a (b = c = 0).
        if (filter == 2) filter = 0;
        if (filter == 4) filter = 1;
    }
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = step; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
            return true;
        case 3:
            if (above == nullptr) {
                for (std::size_t i = step; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (row[i - step] >> 1));
                return true;
            }
            for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (above[i] >> 1));
            for (std::size_t i = step; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - step] + above[i]) >> 1));
            return true;
        case 4:
            // With a = c = 0 the predictor is b.
            for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
            for (std::size_t i = step; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - step], above[i], above[i - step]));
            return true;
        default: return false;
    }
}

// ---- Chunks --------------------------------------------------------------------------

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

bool isIdat(const std::uint8_t* type) { return type[0] == 'I' && type[1] == 'D' && type[2] == 'A' && type[3] == 'T'; }

// The data of the consecutive IDAT chunks from the start of file, concatenated, each
// chunk's CRC checked; nothing (false) on any read error, bad length or CRC, or no IDAT.
// The chunks before the first IDAT are only stepped over: they were read and judged
// already. Reading stops at the first chunk after them that is not an IDAT, or at the
// end of the file.
bool collectIdat(std::FILE* file, std::int64_t fileBytes, std::vector<std::uint8_t>& data) {
    constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;  // the format's limit
    std::uint8_t signature[8];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(signature, 1, 8, file) != 8) return false;
    // Room for all of it at once (it is smaller than the file): grown chunk by chunk, the
    // vector would move what it holds at every doubling, into fresh pages each time.
    data.reserve(static_cast<std::size_t>(fileBytes));
    platform::adviseLargePages(data.data(), data.capacity());
    bool inIdat = false;
    for (;;) {
        std::uint8_t header[8];  // length, type
        const std::size_t got = std::fread(header, 1, 8, file);
        if (got != 8) return inIdat && got == 0 && std::feof(file);
        const std::uint32_t length = bigEndian32(header);
        if (length > kMaxChunkLength) return false;
        // No chunk is larger than the file (which also keeps the step below within a long).
        if (static_cast<std::int64_t>(length) + 12 > fileBytes) return false;
        if (!isIdat(header + 4)) {
            if (inIdat) return true;
            if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) return false;
            continue;
        }
        inIdat = true;
        // The IDAT data cannot be larger than the file: a lying length ends here, before
        // any allocation it asks for.
        if (static_cast<std::int64_t>(data.size()) + length > fileBytes) return false;
        const std::size_t start = data.size();
        data.resize(start + length);
        std::uint8_t crc[4];
        if (std::fread(data.data() + start, 1, length, file) != length || std::fread(crc, 1, 4, file) != 4) return false;
        const std::uint32_t computed = libdeflate_crc32(libdeflate_crc32(0, header + 4, 4), data.data() + start, length);
        if (computed != bigEndian32(crc)) return false;
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// The filtered rows: exactly rows * (1 + rowBytes) bytes inflated from the whole zlib
// stream, which must end where the IDAT data ends. Nothing otherwise.
// threads: the conversion's setting, for the helpers that map the new rows' pages
// while they are inflated (see PlanesWatch).
std::unique_ptr<std::uint8_t[]> inflateRows(const std::vector<std::uint8_t>& idat, std::size_t size,
                                            std::int32_t threads) {
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return nullptr;
    std::unique_ptr<std::uint8_t[]> rows = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    platform::adviseLargePages(rows.get(), size);
    platform::BackgroundPrefault prefault;
    prefault.add(rows.get(), size);
    prefault.start(std::min(platform::touchThreads(threads, size), kPlaneMappers + 1));
    std::size_t consumed = 0, produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor.get(), idat.data(), idat.size(),
                                                                   rows.get(), size, &consumed, &produced);
    if (result != LIBDEFLATE_SUCCESS || consumed != idat.size() || produced != size) return nullptr;
    return rows;
}

// Restores the file position the chunk reader found, whatever it does in between.
class PositionKeeper {
public:
    explicit PositionKeeper(std::FILE* file) : file_(file), position_(std::ftell(file)) {}
    ~PositionKeeper() {
        if (position_ >= 0) std::fseek(file_, position_, SEEK_SET);
    }
    bool ok() const { return position_ >= 0; }

private:
    std::FILE* file_;
    long position_;
};

}  // namespace

bool unfilterPngRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t rowBytes,
                    std::size_t bytesPerPixel) {
    if (filter > 4 || bytesPerPixel == 0) return false;
    switch (bytesPerPixel) {
        case 3: return unfilter<3>(filter, row, above, rowBytes, 3);
        case 4: return unfilter<4>(filter, row, above, rowBytes, 4);
        default: return unfilter<0>(filter, row, above, rowBytes, bytesPerPixel);
    }
}

InflateOutcome inflatePngPlanes(std::FILE* file, std::int64_t fileBytes, int channels, ColourPlanes& planes,
                                PlanesWatch& watch) {
    if (file == nullptr || (channels != 3 && channels != 4) || planes.width <= 0 || planes.height <= 0)
        return InflateOutcome::NotTaken;
    const auto width = static_cast<std::size_t>(planes.width);
    const auto height = static_cast<std::size_t>(planes.height);
    const std::size_t step = static_cast<std::size_t>(channels);
    const std::size_t rowBytes = width * step;
    const std::size_t stride = rowBytes + 1;  // the filter byte, then the row
    std::unique_ptr<std::uint8_t[]> rows;
    try {
        const PositionKeeper keeper(file);
        if (!keeper.ok()) return InflateOutcome::NotTaken;
        std::vector<std::uint8_t> idat;
        if (!collectIdat(file, fileBytes, idat)) return InflateOutcome::NotTaken;
        if (watch.cancel != nullptr && watch.cancel->load(std::memory_order_relaxed) != 0) {
            watch.cancelled = true;
            return InflateOutcome::Cancelled;
        }
        rows = inflateRows(idat, stride * height, watch.threads);
        // The compressed data is freed here, before the unfiltering.
    } catch (const std::bad_alloc&) {
        return InflateOutcome::NotTaken;
    }
    if (!rows) return InflateOutcome::NotTaken;
    // Every filter type is looked at before the first row is unfiltered, so that a file
    // left to the usual way has reported no progress here.
    for (std::size_t y = 0; y < height; ++y)
        if (rows[y * stride] > 4) return InflateOutcome::NotTaken;

    // A row every hundredth of the height (at least every row) tells the progress.
    const std::size_t reportEvery = std::max<std::size_t>(height / 100, 1);
    const std::uint8_t* above = nullptr;
    for (std::size_t y = 0; y < height; ++y) {
        if (watch.cancel != nullptr && watch.cancel->load(std::memory_order_relaxed) != 0) {
            watch.cancelled = true;
            return InflateOutcome::Cancelled;
        }
        if (watch.progress && y % reportEvery == 0 && y > 0)
            watch.progress(static_cast<float>(static_cast<double>(y) / static_cast<double>(height)));
        std::uint8_t* row = rows.get() + y * stride;
        unfilterPngRow(row[0], row + 1, above, rowBytes, step);  // cannot fail: the types were checked
        ++row;
        std::uint8_t* red = planes.red.get() + y * width;
        std::uint8_t* green = planes.green.get() + y * width;
        std::uint8_t* blue = planes.blue.get() + y * width;
        const std::uint8_t* source = row;
        for (std::size_t x = 0; x < width; ++x, source += step) {
            red[x] = source[0];
            green[x] = source[1];
            blue[x] = source[2];
        }
        above = row;
    }
    if (watch.progress) watch.progress(1.0f);
    return InflateOutcome::Decoded;
}

}  // namespace qelv
