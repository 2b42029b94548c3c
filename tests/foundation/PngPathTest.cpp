// The two ways a PNG file reaches the colour planes, the picture decoder's and the libspng
// fast path, give the same pixels for every kind of PNG: 8- and 16-bit colour, with and
// without alpha, palettes of every depth with and without transparency, grey levels of
// every depth with and without alpha.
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
#include "qelv/image/spng/PngPlanes.h"

namespace qelv {
namespace {

struct PngKind {
    const char* name;
    std::uint8_t colourType;  // SPNG_COLOR_TYPE_*
    std::uint8_t bitDepth;
    bool transparency;  // a tRNS chunk: palette alphas or a transparent colour
    bool fastPathTakesIt;
};

int samplesPerPixel(std::uint8_t colourType) {
    switch (colourType) {
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
        case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
        default: return 1;  // grey, palette index
    }
}

// Writes a 37 x 11 picture of pseudo-random samples (odd width: packed rows end inside a
// byte) with libspng's encoder; rows as the PNG stores them, samples big-endian.
void writePng(const PngKind& kind, const std::string& path) {
    constexpr std::uint32_t kWidth = 37, kHeight = 11;
    const int samples = samplesPerPixel(kind.colourType);
    // Palettes shorter than the depth allows from 4 bits on (their unused indices unused).
    const int depthEntries = 1 << std::min<int>(kind.bitDepth, 8);
    const int paletteSize = depthEntries > 4 ? depthEntries - 3 : depthEntries;
    const std::size_t rowBytes = (static_cast<std::size_t>(kWidth) * samples * kind.bitDepth + 7) / 8;
    std::vector<std::uint8_t> rows(rowBytes * kHeight, 0);
    std::uint32_t random = 2463534242u + kind.colourType * 31u + kind.bitDepth;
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
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(png.get(), 1, size, file), size);
    std::fclose(file);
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
        if (kind.fastPathTakesIt) {
            ASSERT_EQ(decoded, 37 * 11 * 3) << kind.name;
            expectSamePlanes(decoder, *planes, kind.name);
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
            const std::size_t count = 37 * 11;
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
