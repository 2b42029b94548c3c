// Fuzz target: the one-call inflate of the PNG fast path against libspng's row by row
// reading. Wherever the inflate decodes a file, libspng must decode it too, to the same
// pixels: what the fast path accepts and gives stays libspng's decision. Also runs the
// whole fast path (decodePngPlanes) on every input.
//   [0] bit 0: the input after this byte is a PNG file, its chunk CRCs written anew (so
//       that mutations get past them) unless bit 1 is set;
//       bit 0 clear: [1] width - 1 (mod 64), [2] height - 1 (mod 64), [3] bit 0 RGBA,
//       then the filtered rows (filter bytes and samples, cycled when short), which the
//       target compresses into a well-formed file: the row filters meet arbitrary bytes.
#include <libdeflate.h>
#include <spng.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qelv/image/spng/PngInflate.h"
#include "qelv/image/spng/PngPlanes.h"

namespace {

std::string workFolder;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, libdeflate_crc32(0, out.data() + typeAt, out.size() - typeAt));
}

// A file from a width, a height, a colour type and the filtered rows.
std::vector<std::uint8_t> makeFile(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return {};
    const std::uint32_t width = data[0] % 64u + 1, height = data[1] % 64u + 1;
    const int channels = (data[2] & 1) != 0 ? 4 : 3;
    std::vector<std::uint8_t> rows((1 + width * channels) * height);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = size > 3 ? data[3 + i % (size - 3)] : 0;
    // Filter types mostly valid, so that most inputs reach the unfiltering.
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t& filter = rows[y * (1 + width * channels)];
        if (filter < 250) filter %= 5;
    }
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
    chunk(out, "IHDR", header);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    if (compressor == nullptr) std::abort();
    std::vector<std::uint8_t> idat(libdeflate_zlib_compress_bound(compressor, rows.size()));
    idat.resize(libdeflate_zlib_compress(compressor, rows.data(), rows.size(), idat.data(), idat.size()));
    libdeflate_free_compressor(compressor);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", {});
    return out;
}

// The file's own bytes, each whole chunk's CRC written anew.
std::vector<std::uint8_t> fixCrcs(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out(data, data + size);
    for (std::size_t at = 8; at + 12 <= out.size();) {
        const std::uint32_t length = static_cast<std::uint32_t>(out[at]) << 24 | static_cast<std::uint32_t>(out[at + 1]) << 16 |
                                     static_cast<std::uint32_t>(out[at + 2]) << 8 | out[at + 3];
        if (length > out.size() - at - 12) break;
        const std::uint32_t crc = libdeflate_crc32(0, out.data() + at + 4, 4 + length);
        for (int i = 0; i < 4; ++i) out[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return out;
}

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

enum class Reading { NotPlain, RowsRefused, Read };

// libspng's reading of the file, row by row as 8-bit RGB, into planes: NotPlain when it
// refuses the file before the pixels or the fast path would not inflate it.
Reading readWithLibspng(const std::vector<std::uint8_t>& file, qelv::ColourPlanes& planes) {
    const std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(0));
    if (!context || spng_set_png_buffer(context.get(), file.data(), file.size()) != 0) return Reading::NotPlain;
    spng_ihdr header{};
    if (spng_get_ihdr(context.get(), &header) != 0) return Reading::NotPlain;
    if (header.bit_depth != 8 || header.interlace_method != 0 ||
        (header.color_type != SPNG_COLOR_TYPE_TRUECOLOR && header.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA))
        return Reading::NotPlain;
    if (spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) != 0) return Reading::NotPlain;
    const std::size_t width = header.width;
    std::vector<std::uint8_t> row(width * 3);
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const int status = spng_decode_row(context.get(), row.data(), row.size());
        if (status != 0 && !(status == SPNG_EOI && y + 1 == header.height)) return Reading::RowsRefused;
        for (std::size_t x = 0; x < width; ++x) {
            planes.red[y * width + x] = row[3 * x];
            planes.green[y * width + x] = row[3 * x + 1];
            planes.blue[y * width + x] = row[3 * x + 2];
        }
    }
    return Reading::Read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qelv-fuzz-png.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    workFolder = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool asFile = (data[0] & 1) != 0;
    const std::vector<std::uint8_t> file =
        !asFile ? makeFile(data + 1, size - 1)
                : (data[0] & 2) != 0 ? std::vector<std::uint8_t>(data + 1, data + size) : fixCrcs(data + 1, size - 1);
    if (file.size() < 33) return 0;
    // Pictures of up to 4096 pixels: a mutated header may announce billions.
    const std::uint32_t width = static_cast<std::uint32_t>(file[16]) << 24 | static_cast<std::uint32_t>(file[17]) << 16 |
                                static_cast<std::uint32_t>(file[18]) << 8 | file[19];
    const std::uint32_t height = static_cast<std::uint32_t>(file[20]) << 24 | static_cast<std::uint32_t>(file[21]) << 16 |
                                 static_cast<std::uint32_t>(file[22]) << 8 | file[23];
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || std::uint64_t{width} * height > 4096) return 0;
    const int channels = file[25] == 6 ? 4 : 3;

    const std::string path = workFolder + "/input.png";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) std::abort();
    std::fclose(out);

    const std::size_t count = std::size_t{width} * height;
    qelv::ColourPlanes inflated;
    inflated.width = static_cast<std::int32_t>(width);
    inflated.height = static_cast<std::int32_t>(height);
    inflated.red = std::make_unique<std::uint8_t[]>(count);
    inflated.green = std::make_unique<std::uint8_t[]>(count);
    inflated.blue = std::make_unique<std::uint8_t[]>(count);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) std::abort();
    qelv::PlanesWatch watch;
    const qelv::InflateOutcome outcome =
        qelv::inflatePngPlanes(in, static_cast<std::int64_t>(file.size()), channels, inflated, watch);
    std::fclose(in);
    (void)qelv::decodePngPlanes(path.c_str(), 4096, 1e9);
    std::remove(path.c_str());
    if (outcome == qelv::InflateOutcome::Decoded) {
        qelv::ColourPlanes rows;
        rows.red = std::make_unique<std::uint8_t[]>(count);
        rows.green = std::make_unique<std::uint8_t[]>(count);
        rows.blue = std::make_unique<std::uint8_t[]>(count);
        // Only a file that the fast path hands to the inflate counts: libspng took its
        // header and the chunks before its pixels.
        const Reading reading = readWithLibspng(file, rows);
        if (reading == Reading::NotPlain) return 0;
        if (reading == Reading::RowsRefused) {
            std::fprintf(stderr, "the inflate decoded a file that libspng refuses\n");
            std::abort();
        }
        if (std::memcmp(rows.red.get(), inflated.red.get(), count) != 0 ||
            std::memcmp(rows.green.get(), inflated.green.get(), count) != 0 ||
            std::memcmp(rows.blue.get(), inflated.blue.get(), count) != 0) {
            std::fprintf(stderr, "the inflate and libspng give different pixels\n");
            std::abort();
        }
    }
    return 0;
}
