// The two ways a PNG file reaches the colour planes, the picture decoder's and the libspng
// fast path, give the same pixels for every kind of PNG: 8- and 16-bit colour, with and
// without alpha, palettes of every depth with and without transparency, grey levels of
// every depth with and without alpha.
#include <libdeflate.h>
#include <spng.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qelv/image/Image.h"
#include "qelv/image/PictureDecoder.h"
#include "qelv/image/spng/PngInflate.h"
#include "qelv/image/spng/PngPlanes.h"

namespace qelv {
namespace {

// What is done to a written file's pixel data (the IDAT chunks), each chunk's CRC
// written anew unless the damage is to a CRC.
enum class Damage {
    None,
    Crc,            // one bit of the first IDAT chunk's CRC flipped
    Truncated,      // the zlib stream cut in half
    FilterByte,     // the last row's filter type set to 5, which does not exist
    TrailingBytes,  // bytes after the end of the zlib stream, in the last IDAT chunk
    LongStream,     // the zlib stream holds a row more than the picture has
};

struct PngKind {
    const char* name;
    std::uint8_t colourType;  // SPNG_COLOR_TYPE_*
    std::uint8_t bitDepth;
    bool transparency;  // a tRNS chunk: palette alphas or a transparent colour
    bool fastPathTakesIt;
    std::uint32_t width = 37, height = 11;  // odd width: packed rows end inside a byte
    int filters = SPNG_FILTER_CHOICE_ALL;   // the row filters the encoder may choose from
    std::size_t idatBytes = 0;              // IDAT chunks of this many data bytes; 0: one
    Damage damage = Damage::None;
};

int samplesPerPixel(std::uint8_t colourType) {
    switch (colourType) {
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
        case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
        default: return 1;  // grey, palette index
    }
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<std::uint32_t>(size);
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(length >> shift));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data, data + size);
    const std::uint32_t crc = libdeflate_crc32(0, png.data() + typeAt, 4 + size);
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// The file png with its IDAT data split into chunks of kind.idatBytes and damaged as
// kind.damage says; rowsBytes is the size of the filtered rows the zlib stream holds.
std::vector<std::uint8_t> rewritePixelData(const PngKind& kind, const std::vector<std::uint8_t>& png, std::size_t rowsBytes) {
    std::vector<std::uint8_t> before(png.begin(), png.begin() + 8), idat, after;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = bigEndian32(png.data() + at);
        const bool isIdat = std::equal(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8, "IDAT");
        if (isIdat)
            idat.insert(idat.end(), png.begin() + static_cast<long>(at) + 8, png.begin() + static_cast<long>(at + 8 + length));
        else
            (idat.empty() ? before : after).insert((idat.empty() ? before : after).end(), png.begin() + static_cast<long>(at),
                                                   png.begin() + static_cast<long>(at + 12 + length));
        at += 12 + length;
    }
    if (kind.damage == Damage::Truncated) idat.resize(idat.size() / 2);
    if (kind.damage == Damage::TrailingBytes) idat.insert(idat.end(), {1, 2, 3, 4, 5});
    if (kind.damage == Damage::FilterByte || kind.damage == Damage::LongStream) {
        const std::size_t stride = rowsBytes / kind.height;
        std::vector<std::uint8_t> rows(rowsBytes);
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        EXPECT_EQ(libdeflate_zlib_decompress(decompressor, idat.data(), idat.size(), rows.data(), rows.size(), nullptr),
                  LIBDEFLATE_SUCCESS) << kind.name;
        libdeflate_free_decompressor(decompressor);
        if (kind.damage == Damage::FilterByte) rows[rowsBytes - stride] = 5;
        if (kind.damage == Damage::LongStream) rows.insert(rows.end(), rows.end() - static_cast<long>(stride), rows.end());
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
        idat.resize(libdeflate_zlib_compress_bound(compressor, rows.size()));
        idat.resize(libdeflate_zlib_compress(compressor, rows.data(), rows.size(), idat.data(), idat.size()));
        libdeflate_free_compressor(compressor);
    }
    std::vector<std::uint8_t> out = before;
    const std::size_t piece = kind.idatBytes != 0 ? kind.idatBytes : idat.size();
    for (std::size_t at = 0; at < idat.size(); at += piece) {
        const std::size_t size = std::min(piece, idat.size() - at);
        appendChunk(out, "IDAT", idat.data() + at, size);
        if (kind.damage == Damage::Crc && at == 0) out.back() ^= 0x10;
    }
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

// Writes a kind.width x kind.height picture of pseudo-random samples with libspng's
// encoder; rows as the PNG stores them, samples big-endian.
void writePng(const PngKind& kind, const std::string& path) {
    const std::uint32_t kWidth = kind.width, kHeight = kind.height;
    const int samples = samplesPerPixel(kind.colourType);
    // Palettes shorter than the depth allows from 4 bits on (their unused indices unused).
    const int depthEntries = 1 << std::min<int>(kind.bitDepth, 8);
    const int paletteSize = depthEntries > 4 ? depthEntries - 3 : depthEntries;
    const std::size_t rowBytes = (static_cast<std::size_t>(kWidth) * samples * kind.bitDepth + 7) / 8;
    std::vector<std::uint8_t> rows(rowBytes * kHeight, 0);
    std::uint32_t random = 2463534242u + kind.colourType * 31u + kind.bitDepth + kWidth * 7u;
    auto next = [&] {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random;
    };
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = rows.data() + y * rowBytes;
        for (std::uint32_t s = 0; s < kWidth * static_cast<std::uint32_t>(samples); ++s) {
            std::uint32_t value = next() & ((1u << kind.bitDepth) - 1u);
            if (kind.colourType == SPNG_COLOR_TYPE_INDEXED) value %= static_cast<std::uint32_t>(paletteSize);
            if (kind.bitDepth == 16) {
                row[2 * s] = static_cast<std::uint8_t>(value >> 8);
                row[2 * s + 1] = static_cast<std::uint8_t>(value);
            } else {
                const std::size_t bit = static_cast<std::size_t>(s) * kind.bitDepth;
                row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - kind.bitDepth - bit % 8));
            }
        }
    }

    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    ASSERT_TRUE(context);
    spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    ASSERT_EQ(spng_set_option(context.get(), SPNG_FILTER_CHOICE, kind.filters), 0) << kind.name;
    spng_ihdr header{kWidth, kHeight, kind.bitDepth, kind.colourType, 0, 0, 0};
    ASSERT_EQ(spng_set_ihdr(context.get(), &header), 0) << kind.name;
    if (kind.colourType == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte palette{};
        palette.n_entries = static_cast<std::uint32_t>(paletteSize);
        for (std::uint32_t i = 0; i < palette.n_entries; ++i)
            palette.entries[i] = {static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()),
                                  static_cast<std::uint8_t>(next()), 255};
        ASSERT_EQ(spng_set_plte(context.get(), &palette), 0) << kind.name;
    }
    if (kind.transparency) {
        spng_trns trns{};
        if (kind.colourType == SPNG_COLOR_TYPE_INDEXED) {
            trns.n_type3_entries = 2;
            trns.type3_alpha[0] = 0;
            trns.type3_alpha[1] = 128;
        } else {
            const std::uint16_t mask = static_cast<std::uint16_t>((1u << kind.bitDepth) - 1u);
            trns.gray = trns.red = static_cast<std::uint16_t>(next() & mask);
            trns.green = static_cast<std::uint16_t>(next() & mask);
            trns.blue = static_cast<std::uint16_t>(next() & mask);
        }
        ASSERT_EQ(spng_set_trns(context.get(), &trns), 0) << kind.name;
    }
    ASSERT_EQ(spng_encode_image(context.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0)
        << kind.name;
    std::size_t size = 0;
    int error = 0;
    std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(context.get(), &size, &error), std::free);
    ASSERT_TRUE(png) << kind.name << ": " << spng_strerror(error);
    const auto* bytes = static_cast<const std::uint8_t*>(png.get());
    const std::vector<std::uint8_t> written =
        rewritePixelData(kind, std::vector<std::uint8_t>(bytes, bytes + size), (1 + rowBytes) * kHeight);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(written.data(), 1, written.size(), file), written.size());
    std::fclose(file);
}

// The one-call inflate of the file at path on its own: planes allocated as the fast path
// does, the file opened and positioned anywhere (the inflate puts it back).
InflateOutcome inflateFile(const std::string& path, const PngKind& kind, ColourPlanes& planes) {
    const std::size_t count = static_cast<std::size_t>(kind.width) * kind.height;
    planes.width = static_cast<std::int32_t>(kind.width);
    planes.height = static_cast<std::int32_t>(kind.height);
    planes.red = std::make_unique<std::uint8_t[]>(count);
    planes.green = std::make_unique<std::uint8_t[]>(count);
    planes.blue = std::make_unique<std::uint8_t[]>(count);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return InflateOutcome::NotTaken;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 33, SEEK_SET);
    PlanesWatch watch;
    const InflateOutcome outcome =
        inflatePngPlanes(file, size, samplesPerPixel(kind.colourType), planes, watch);
    EXPECT_EQ(std::ftell(file), 33) << kind.name;
    std::fclose(file);
    return outcome;
}

void expectSamePlanes(const Image& a, const Image& b, const std::string& name) {
    ASSERT_EQ(a.getWidth(), b.getWidth()) << name;
    ASSERT_EQ(a.getHeight(), b.getHeight()) << name;
    const std::size_t count = static_cast<std::size_t>(a.getWidth()) * a.getHeight();
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(a.red()[i], b.red()[i]) << name << ": pixel " << i;
        ASSERT_EQ(a.green()[i], b.green()[i]) << name << ": pixel " << i;
        ASSERT_EQ(a.blue()[i], b.blue()[i]) << name << ": pixel " << i;
    }
}

void expectSamePlanes(const Image& a, const ColourPlanes& b, const std::string& name) {
    ASSERT_EQ(a.getWidth(), b.width) << name;
    ASSERT_EQ(a.getHeight(), b.height) << name;
    const std::size_t count = static_cast<std::size_t>(a.getWidth()) * a.getHeight();
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(a.red()[i], b.red[i]) << name << ": pixel " << i;
        ASSERT_EQ(a.green()[i], b.green[i]) << name << ": pixel " << i;
        ASSERT_EQ(a.blue()[i], b.blue[i]) << name << ": pixel " << i;
    }
}

TEST(PngPath, SamePixelsAsThePictureDecoderForEveryKindOfPng) {
    ASSERT_TRUE(havePngPlanes());
    const PngKind kinds[] = {
        {"rgb 8", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true},
        {"rgb 8, transparent colour", SPNG_COLOR_TYPE_TRUECOLOR, 8, true, true},
        {"rgb 16", SPNG_COLOR_TYPE_TRUECOLOR, 16, false, true},
        {"rgba 8", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true},
        {"rgba 16", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, false, true},
        {"palette 1", SPNG_COLOR_TYPE_INDEXED, 1, false, true},
        {"palette 2", SPNG_COLOR_TYPE_INDEXED, 2, false, true},
        {"palette 4, transparent entries", SPNG_COLOR_TYPE_INDEXED, 4, true, true},
        {"palette 8", SPNG_COLOR_TYPE_INDEXED, 8, false, true},
        {"palette 8, transparent entries", SPNG_COLOR_TYPE_INDEXED, 8, true, true},
        {"grey 1", SPNG_COLOR_TYPE_GRAYSCALE, 1, false, true},
        {"grey 2", SPNG_COLOR_TYPE_GRAYSCALE, 2, false, true},
        {"grey 4", SPNG_COLOR_TYPE_GRAYSCALE, 4, false, true},
        {"grey 8", SPNG_COLOR_TYPE_GRAYSCALE, 8, false, true},
        {"grey 8, transparent level", SPNG_COLOR_TYPE_GRAYSCALE, 8, true, true},
        {"grey 16 (the decoder decides alone)", SPNG_COLOR_TYPE_GRAYSCALE, 16, false, false},
        {"grey and alpha 8", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, false, true},
        {"grey and alpha 16", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, false, true},
        // 8-bit RGB and RGBA are inflated in one call and unfiltered by the fast path
        // itself: each filter type alone, many and one-byte IDAT chunks, odd widths, 1 x 1.
        {"rgb 8, no filter", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_DISABLE_FILTERING},
        {"rgb 8, sub", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_SUB},
        {"rgb 8, up", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_UP},
        {"rgb 8, average", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_AVG},
        {"rgb 8, paeth", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_PAETH},
        {"rgba 8, sub", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_SUB},
        {"rgba 8, up", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_UP},
        {"rgba 8, average", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_AVG},
        {"rgba 8, paeth", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_PAETH},
        {"rgb 8, 100-byte chunks", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_ALL, 100},
        {"rgba 8, 1-byte chunks", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_ALL, 1},
        {"rgb 8, 1 x 1", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 1, 1},
        {"rgba 8, 1 x 1, paeth", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true, 1, 1, SPNG_FILTER_CHOICE_PAETH},
        {"rgb 8, 1 wide", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 1, 9, SPNG_FILTER_CHOICE_AVG},
        {"rgba 8, 1 high", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, true, 41, 1},
        {"rgb 8, 2 x 2, paeth", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 2, 2, SPNG_FILTER_CHOICE_PAETH},
        {"rgb 8, 301 x 40, 997-byte chunks", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 301, 40, SPNG_FILTER_CHOICE_ALL, 997},
    };
    int index = 0;
    for (const PngKind& kind : kinds) {
        const std::string path = "png_kind_" + std::to_string(index++) + ".png";
        writePng(kind, path);
        // Random samples compress badly: the planes are asked for whatever the bytes per pixel.
        const std::optional<ColourPlanes> planes = decodePngPlanes(path.c_str(), Image::kMaxPixels, 1e9);
        EXPECT_EQ(planes.has_value(), kind.fastPathTakesIt) << kind.name;
        Image decoder, fast;
        const std::int32_t decoded = decoder.load(path.c_str(), PngDecoding::Decoder);
        EXPECT_EQ(fast.load(path.c_str(), PngDecoding::Fast), decoded) << kind.name;
        if (decoded > 0) {
            expectSamePlanes(decoder, fast, kind.name);
        }
        const std::size_t count = static_cast<std::size_t>(kind.width) * kind.height;
        if (kind.fastPathTakesIt) {
            ASSERT_EQ(decoded, static_cast<std::int32_t>(count * 3)) << kind.name;
            expectSamePlanes(decoder, *planes, kind.name);
        }
        // The one-call inflate takes exactly the 8-bit RGB pictures without a transparent
        // colour and the 8-bit RGBA pictures, and gives the decoder's pixels.
        const bool inflatable = kind.bitDepth == 8 && (kind.colourType == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                                                       (kind.colourType == SPNG_COLOR_TYPE_TRUECOLOR && !kind.transparency));
        if (inflatable) {
            ColourPlanes inflated;
            ASSERT_EQ(inflateFile(path, kind, inflated), InflateOutcome::Decoded) << kind.name;
            expectSamePlanes(decoder, inflated, kind.name);
        }
        // Keeping alpha, the fast path takes opaque pictures only, and leaves out their
        // alpha plane, which the decoder fills with 255.
        const bool opaque = kind.colourType != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA &&
                            kind.colourType != SPNG_COLOR_TYPE_GRAYSCALE_ALPHA && !kind.transparency;
        EXPECT_EQ(decodePngPlanes(path.c_str(), Image::kMaxPixels, 1e9, true).has_value(), kind.fastPathTakesIt && opaque)
            << kind.name;
        Image decoderAlpha, fastAlpha;
        ASSERT_EQ(decoderAlpha.load(path.c_str(), PngDecoding::Decoder, true), decoded) << kind.name;
        ASSERT_EQ(fastAlpha.load(path.c_str(), PngDecoding::Fast, true), decoded) << kind.name;
        if (decoded > 0) {
            expectSamePlanes(decoderAlpha, fastAlpha, kind.name);
            ASSERT_NE(decoderAlpha.alpha(), nullptr) << kind.name;
            if (fastAlpha.alpha() == nullptr) {
                EXPECT_TRUE(kind.fastPathTakesIt && opaque) << kind.name;
                EXPECT_EQ(std::count(decoderAlpha.alpha(), decoderAlpha.alpha() + count, 255), static_cast<long>(count))
                    << kind.name;
            } else {
                EXPECT_TRUE(std::equal(decoderAlpha.alpha(), decoderAlpha.alpha() + count, fastAlpha.alpha())) << kind.name;
            }
        }
        std::remove(path.c_str());
    }
}

// Damaged pixel data: the one-call inflate leaves the file to libspng's row by row
// decode, which judges it as it always has: it refuses a bad CRC, a cut stream and an
// unknown filter type, and reads on over bytes after the rows it needs.
TEST(PngPath, DamagedPixelDataIsJudgedRowByRow) {
    const struct {
        PngKind kind;
        bool fastPathTakesIt;
    } cases[] = {
        // libspng stops at the last row it needs, without the last chunk's CRC.
        {{"rgb 8, bad crc of the only chunk", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, false, 37, 11, SPNG_FILTER_CHOICE_ALL, 0,
          Damage::Crc},
         true},
        {{"rgba 8, bad crc of a chunk of many", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, false, 37, 11,
          SPNG_FILTER_CHOICE_ALL, 50, Damage::Crc},
         false},
        {{"rgb 8, cut stream", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, false, 37, 11, SPNG_FILTER_CHOICE_ALL, 0, Damage::Truncated},
         false},
        {{"rgba 8, unknown filter", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false, false, 37, 11, SPNG_FILTER_CHOICE_ALL, 0,
          Damage::FilterByte},
         false},
        {{"rgb 8, bytes after the stream", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_ALL, 0,
          Damage::TrailingBytes},
         true},
        {{"rgb 8, a row too many", SPNG_COLOR_TYPE_TRUECOLOR, 8, false, true, 37, 11, SPNG_FILTER_CHOICE_ALL, 0,
          Damage::LongStream},
         true},
    };
    int index = 0;
    for (const auto& [kind, fastPathTakesIt] : cases) {
        const std::string path = "png_damaged_" + std::to_string(index++) + ".png";
        writePng(kind, path);
        ColourPlanes inflated;
        EXPECT_EQ(inflateFile(path, kind, inflated), InflateOutcome::NotTaken) << kind.name;
        const std::optional<ColourPlanes> planes = decodePngPlanes(path.c_str(), Image::kMaxPixels, 1e9);
        EXPECT_EQ(planes.has_value(), fastPathTakesIt) << kind.name;
        Image decoder, fast;
        const std::int32_t decoded = decoder.load(path.c_str(), PngDecoding::Decoder);
        const std::int32_t loaded = fast.load(path.c_str(), PngDecoding::Fast);
        if (planes.has_value()) {
            ASSERT_EQ(loaded, 37 * 11 * 3) << kind.name;
            if (decoded > 0) expectSamePlanes(decoder, *planes, kind.name);
        } else {
            EXPECT_EQ(loaded, decoded) << kind.name;
        }
        std::remove(path.c_str());
    }
}

// A plain rendering of the format's predictors, to filter rows with.
int predictor(int filter, int a, int b, int c) {
    switch (filter) {
        case 1: return a;
        case 2: return b;
        case 3: return (a + b) / 2;
        case 4: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        default: return 0;
    }
}

// Each filter type undone for 1, 3 and 4 bytes per pixel, widths of no to many pixels,
// with a row above and as the first row; a filter type above 4 is refused.
TEST(PngPath, UndoesEveryRowFilter) {
    std::uint32_t random = 88172645u;
    auto next = [&] {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return static_cast<std::uint8_t>(random);
    };
    for (const std::size_t step : {1u, 3u, 4u})
        for (const std::size_t pixels : {0u, 1u, 2u, 5u, 64u})
            for (int filter = 0; filter <= 4; ++filter)
                for (const bool first : {false, true}) {
                    const std::size_t n = pixels * step;
                    std::vector<std::uint8_t> above(n), raw(n), row(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        // Runs of equal bytes and extremes as well as noise.
                        above[i] = first ? 0 : (i % 7 == 0 ? 255 : next());
                        raw[i] = i % 5 == 0 ? 0 : i % 11 == 0 ? 255 : next();
                    }
                    for (std::size_t i = 0; i < n; ++i) {
                        const int a = i >= step ? raw[i - step] : 0;
                        const int c = i >= step ? above[i - step] : 0;
                        row[i] = static_cast<std::uint8_t>(raw[i] - predictor(filter, a, above[i], c));
                    }
                    const std::string name = "filter " + std::to_string(filter) + ", " + std::to_string(step) +
                                             " bytes per pixel, " + std::to_string(pixels) + " pixels" +
                                             (first ? ", first row" : "");
                    ASSERT_TRUE(unfilterPngRow(static_cast<std::uint8_t>(filter), row.data(), first ? nullptr : above.data(),
                                               n, step))
                        << name;
                    EXPECT_EQ(row, raw) << name;
                }
    std::vector<std::uint8_t> row = {1, 2, 3, 4, 5, 6}, above = {9, 9, 9, 9, 9, 9};
    for (const std::uint8_t filter : {5, 6, 255}) {
        EXPECT_FALSE(unfilterPngRow(filter, row.data(), above.data(), row.size(), 3)) << int{filter};
        EXPECT_EQ(row, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6})) << int{filter};
    }
}

// The fast path's own reading of a PNG name (it must not open the decoder to ask) agrees
// with the decoder's.
TEST(PngPath, TellsPngNamesAsTheDecoderDoes) {
    for (const char* name : {"a.png", "B.PNG", "c.Png", "d.png.jpg", "e.jpg.png", "png", "PNG", "/tmp/png", "dir.png/f",
                             "f.pngx", "g.pn", "h.", ".png", "i.jng", "j.mng", "k"}) {
        EXPECT_EQ(hasPngName(name), formatFromName(name) == PictureFormat::Png) << name;
    }
}

// Real pictures, and files the fast path refuses to take: the decoder's answer stands.
TEST(PngPath, RealPicturesAndRefusedFiles) {
    for (const char* name : {"rose.png", "text.png"}) {
        const std::string path = std::string(QELV_TEST_DATA_DIR) + "/" + name;
        const std::optional<ColourPlanes> planes = decodePngPlanes(path.c_str(), Image::kMaxPixels, 1e9);
        ASSERT_TRUE(planes.has_value()) << name;
        Image decoder, fast;
        ASSERT_GT(decoder.load(path.c_str(), PngDecoding::Decoder), 0) << name;
        ASSERT_EQ(fast.load(path.c_str(), PngDecoding::Fast), decoder.getWidth() * decoder.getHeight() * 3) << name;
        expectSamePlanes(decoder, fast, name);
        expectSamePlanes(decoder, *planes, name);
    }
    // Over the pixel limit, more compressed bytes per pixel than allowed (the rose has
    // 6799 for 3220 pixels), missing, and cut short: not taken; a cut file fails both ways.
    const std::string rose = std::string(QELV_TEST_DATA_DIR) + "/rose.png";
    EXPECT_FALSE(decodePngPlanes(rose.c_str(), 70 * 46 - 1, 1e9).has_value());
    EXPECT_FALSE(decodePngPlanes(rose.c_str(), Image::kMaxPixels, 2.0).has_value());
    EXPECT_TRUE(decodePngPlanes(rose.c_str(), Image::kMaxPixels, 2.2).has_value());
    EXPECT_FALSE(decodePngPlanes("no such file.png", Image::kMaxPixels, 1e9).has_value());
    std::FILE* in = std::fopen(rose.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<char> bytes(4000);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    std::fclose(in);
    std::FILE* out = std::fopen("cut.png", "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size() / 2, out);
    std::fclose(out);
    EXPECT_FALSE(decodePngPlanes("cut.png", Image::kMaxPixels, 1e9).has_value());
    Image decoder, fast;
    EXPECT_EQ(fast.load("cut.png", PngDecoding::Fast), decoder.load("cut.png", PngDecoding::Decoder));
    EXPECT_FALSE(fast.hasPixels());
    std::remove("cut.png");
}

}  // namespace
}  // namespace qelv
