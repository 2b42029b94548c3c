// The two ways a JPEG file reaches the colour planes, the picture decoder's and the libjpeg
// fast path, give the same pixels; the fast path leaves every file it does not take to
// the decoder (CMYK, EXIF data that does not read plainly, damaged data), which then
// decides.
// The files are written here with libjpeg in every layout that matters to the decoding:
// chroma subsampling, progressive scans, restart markers, RGB without YCbCr, grey, odd
// sizes, each EXIF orientation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

// jpeglib.h leaves FILE and size_t to its includer.
#include <jpeglib.h>

#include "qelv/image/Image.h"
#include "qelv/image/jpeg/JpegPlanes.h"

namespace qelv {
namespace {

// One EXIF block with the kind's orientation (Intel or Motorola byte order); two such
// blocks; one whose directory does not read.
enum class Exif { None, One, BigEndian, TwoBlocks, Unreadable };

struct JpegKind {
    const char* name;
    bool fastPathTakesIt;
    int components = 3;
    J_COLOR_SPACE space = JCS_YCbCr;  // as stored
    int chromaWidth = 2, chromaHeight = 2;  // luma samples per chroma sample
    bool progressive = false;
    unsigned restartRows = 0;
    Exif exif = Exif::None;
    std::uint32_t width = 37, height = 23;
    bool cutShort = false;  // the file's second half dropped
    std::uint16_t orientation = 1;  // in the EXIF block
};

// An EXIF block whose first directory holds an orientation (and a second, unrelated tag),
// in either byte order.
std::vector<std::uint8_t> exifBlock(std::uint16_t orientation, bool readable, bool bigEndian = false) {
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    const auto put = [&block, bigEndian](std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            const int shift = 8 * (bigEndian ? bytes - 1 - k : k);
            block.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    block.push_back(bigEndian ? 'M' : 'I');
    block.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    put(readable ? 8 : 200, 4);  // the first directory's offset; 200 lies beyond the block
    put(2, 2);
    const auto entry = [&put](std::uint16_t tag, std::uint16_t type, std::uint16_t value) {
        put(tag, 2);
        put(type, 2);
        put(1, 4);  // one value, held in the entry
        put(value, 2);
        put(0, 2);
    };
    entry(0x0112, 3, orientation);
    entry(0x011a, 5, 0);
    put(0, 4);  // no next directory
    return block;
}

void writeJpeg(const JpegKind& kind, const std::string& path) {
    std::mt19937 random(7u);
    // Smooth gradients with noise: every block has detail and the colours vary.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kind.width) * kind.height * kind.components);
    for (std::uint32_t y = 0; y < kind.height; ++y) {
        for (std::uint32_t x = 0; x < kind.width; ++x) {
            for (int c = 0; c < kind.components; ++c) {
                const auto base = static_cast<int>((x * (3 + c) + y * (5 - c)) * 255 / (kind.width + kind.height));
                const int value = base + static_cast<int>(random() % 40) - 20;
                pixels[(static_cast<std::size_t>(y) * kind.width + x) * kind.components + c] =
                    static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    jpeg_stdio_dest(&info, file);
    info.image_width = kind.width;
    info.image_height = kind.height;
    info.input_components = kind.components;
    info.in_color_space = kind.components == 1 ? JCS_GRAYSCALE : kind.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, kind.space);
    jpeg_set_quality(&info, 85, TRUE);
    if (kind.components == 3 && kind.space == JCS_YCbCr) {
        info.comp_info[0].h_samp_factor = kind.chromaWidth;
        info.comp_info[0].v_samp_factor = kind.chromaHeight;
        info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
        info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    }
    if (kind.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = static_cast<int>(kind.restartRows);
    jpeg_start_compress(&info, TRUE);
    const auto write = [&info](const std::vector<std::uint8_t>& block) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(block.size()));
    };
    switch (kind.exif) {
        case Exif::None: break;
        case Exif::One: write(exifBlock(kind.orientation, true)); break;
        case Exif::BigEndian: write(exifBlock(kind.orientation, true, true)); break;
        case Exif::TwoBlocks:
            write(exifBlock(kind.orientation, true));
            write(exifBlock(kind.orientation, true));
            break;
        case Exif::Unreadable: write(exifBlock(kind.orientation, false)); break;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(kind.width) * kind.components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = pixels.data() + info.next_scanline * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    if (kind.cutShort) {
        std::vector<char> bytes(1 << 20);
        file = std::fopen(path.c_str(), "rb");
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size() / 2, file);
        std::fclose(file);
    }
}

// As the reentrant interface reads a file, with the fast path or without it.
LoadOptions reading(bool fast) {
    LoadOptions options;
    options.fastJpeg = fast;
    options.formatChoice = FormatChoice::ByContent;
    options.applyOrientation = true;
    return options;
}

void expectSamePlanes(const Image& a, const Image& b, const std::string& name) {
    ASSERT_EQ(a.getWidth(), b.getWidth()) << name;
    ASSERT_EQ(a.getHeight(), b.getHeight()) << name;
    const std::size_t count = static_cast<std::size_t>(a.getWidth()) * a.getHeight();
    EXPECT_EQ(std::memcmp(a.red(), b.red(), count), 0) << name;
    EXPECT_EQ(std::memcmp(a.green(), b.green(), count), 0) << name;
    EXPECT_EQ(std::memcmp(a.blue(), b.blue(), count), 0) << name;
}

TEST(JpegPath, SamePixelsAsThePictureDecoderAndEveryOtherFileLeftToIt) {
    ASSERT_TRUE(haveJpegPlanes());
    const JpegKind kinds[] = {
        {"4:2:0", true},
        {"4:2:2", true, 3, JCS_YCbCr, 2, 1},
        {"4:4:4", true, 3, JCS_YCbCr, 1, 1},
        {"4:4:0, tall chroma", true, 3, JCS_YCbCr, 1, 2},
        {"progressive 4:2:0", true, 3, JCS_YCbCr, 2, 2, true},
        {"progressive 4:4:4, 301 x 203", true, 3, JCS_YCbCr, 1, 1, true, 0, Exif::None, 301, 203},
        {"restart markers every row", true, 3, JCS_YCbCr, 2, 2, false, 1},
        {"RGB stored without YCbCr", true, 3, JCS_RGB, 1, 1},
        {"1 x 1", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::None, 1, 1},
        {"1 wide", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::None, 1, 40},
        {"EXIF orientation 1", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 1},
        {"EXIF orientation 2, mirrored", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 2},
        {"EXIF orientation 3, half a turn", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 3},
        {"EXIF orientation 4, flipped", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 4},
        {"EXIF orientation 5, transposed", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 5},
        {"EXIF orientation 6, quarter turn", true, 3, JCS_YCbCr, 2, 2, true, 0, Exif::One, 37, 23, false, 6},
        {"EXIF orientation 7, transversed", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 7},
        {"EXIF orientation 8, quarter turn back", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 8},
        {"EXIF orientation 6, Motorola byte order", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::BigEndian, 37, 23, false, 6},
        {"EXIF orientation 9, no such", false, 3, JCS_YCbCr, 2, 2, false, 0, Exif::One, 37, 23, false, 9},
        {"two EXIF blocks", false, 3, JCS_YCbCr, 2, 2, false, 0, Exif::TwoBlocks},
        {"unreadable EXIF directory", false, 3, JCS_YCbCr, 2, 2, false, 0, Exif::Unreadable},
        {"grey", true, 1, JCS_GRAYSCALE},
        {"grey, progressive, EXIF orientation 8", true, 1, JCS_GRAYSCALE, 2, 2, true, 0, Exif::One, 37, 23, false, 8},
        {"CMYK", false, 4, JCS_CMYK},
        {"cut short (libjpeg warns)", false, 3, JCS_YCbCr, 2, 2, false, 0, Exif::None, 64, 64, true},
        {"progressive, cut short", false, 3, JCS_YCbCr, 2, 2, true, 0, Exif::None, 64, 64, true},
    };
    int index = 0;
    for (const JpegKind& kind : kinds) {
        const std::string path = "jpeg_kind_" + std::to_string(index++) + ".jpg";
        writeJpeg(kind, path);
        PlanesWatch watch;
        const std::optional<ColourPlanes> planes = decodeJpegPlanes(path.c_str(), Image::kMaxPixels, true, watch);
        EXPECT_EQ(planes.has_value(), kind.fastPathTakesIt) << kind.name;
        EXPECT_FALSE(watch.cancelled) << kind.name;
        EncodedPicture input;
        input.path = path.c_str();
        Image decoder, fast;
        const std::int32_t decoded = decoder.load(input, reading(false));
        EXPECT_EQ(fast.load(input, reading(true)), decoded) << kind.name << ": " << decoder.refusal();
        EXPECT_EQ(fast.refusal(), decoder.refusal()) << kind.name;
        if (decoded > 0) expectSamePlanes(decoder, fast, kind.name);
        if (kind.fastPathTakesIt) {
            ASSERT_EQ(decoded, static_cast<std::int32_t>(kind.width * kind.height * 3)) << kind.name;
            const bool sidesSwap = (kind.exif == Exif::One || kind.exif == Exif::BigEndian) && kind.orientation >= 5;
            EXPECT_EQ(planes->width, static_cast<std::int32_t>(sidesSwap ? kind.height : kind.width)) << kind.name;
        }
        // Without the turn asked for, the EXIF block is not looked at: the stored rows,
        // as the decoder gives them then too.
        if (kind.exif != Exif::None && kind.components != 4 && !kind.cutShort) {
            PlanesWatch plain;
            const std::optional<ColourPlanes> stored = decodeJpegPlanes(path.c_str(), Image::kMaxPixels, false, plain);
            ASSERT_TRUE(stored.has_value()) << kind.name;
            LoadOptions unturned = reading(false);
            unturned.applyOrientation = false;
            Image decoderStored;
            ASSERT_GT(decoderStored.load(input, unturned), 0) << kind.name;
            ASSERT_EQ(stored->width, decoderStored.getWidth()) << kind.name;
            const std::size_t count = static_cast<std::size_t>(stored->width) * stored->height;
            EXPECT_EQ(std::memcmp(stored->red.get(), decoderStored.red(), count), 0) << kind.name;
        }
        std::remove(path.c_str());
    }
}

// Damaged files, made by flipping bytes of good ones: wherever the fast path gives planes,
// they are the decoder's pixels, and a file it leaves gets the decoder's answer (run
// under the sanitizers too, where a jump back from libjpeg's error leaves nothing behind).
TEST(JpegPath, DamagedFilesGiveTheDecodersAnswer) {
    const JpegKind bases[] = {
        {"baseline", true, 3, JCS_YCbCr, 2, 2, false, 1, Exif::One, 48, 40, false, 6},
        {"progressive", true, 3, JCS_YCbCr, 1, 1, true, 0, Exif::None, 48, 40},
    };
    std::mt19937 random(11u);
    int taken = 0, left = 0;
    for (const JpegKind& base : bases) {
        writeJpeg(base, "good.jpg");
        std::vector<std::uint8_t> good(1 << 20);
        std::FILE* file = std::fopen("good.jpg", "rb");
        good.resize(std::fread(good.data(), 1, good.size(), file));
        std::fclose(file);
        for (int round = 0; round < 300; ++round) {
            std::vector<std::uint8_t> bytes = good;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < flips; ++k) bytes[2 + random() % (bytes.size() - 2)] ^= static_cast<std::uint8_t>(1 + random() % 255);
            file = std::fopen("damaged.jpg", "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
            const std::string name = std::string(base.name) + " round " + std::to_string(round);
            PlanesWatch watch;
            const bool fastTakes = decodeJpegPlanes("damaged.jpg", Image::kMaxPixels, true, watch).has_value();
            (fastTakes ? taken : left) += 1;
            EncodedPicture input;
            input.path = "damaged.jpg";
            Image decoder, fast;
            const std::int32_t decoded = decoder.load(input, reading(false));
            ASSERT_EQ(fast.load(input, reading(true)), decoded) << name;
            if (decoded > 0) expectSamePlanes(decoder, fast, name);
        }
    }
    // Both outcomes occur: the damage reaches the pixels and the headers.
    EXPECT_GT(taken, 0);
    EXPECT_GT(left, 0);
    std::remove("good.jpg");
    std::remove("damaged.jpg");
}

TEST(JpegPath, LargerThanTheLimitIsLeftToTheDecoder) {
    const JpegKind kind{"64 x 64", true, 3, JCS_YCbCr, 2, 2, false, 0, Exif::None, 64, 64};
    writeJpeg(kind, "limit.jpg");
    PlanesWatch watch;
    EXPECT_FALSE(decodeJpegPlanes("limit.jpg", 64 * 64 - 1, true, watch).has_value());
    EXPECT_TRUE(decodeJpegPlanes("limit.jpg", 64 * 64, true, watch).has_value());
    EXPECT_FALSE(decodeJpegPlanes("no-such-file.jpg", Image::kMaxPixels, true, watch).has_value());
    std::remove("limit.jpg");
}

TEST(JpegPath, TellsTheSizeAndProgressAndStopsOnCancel) {
    for (const bool progressive : {false, true}) {
        const JpegKind kind{"progress", true, 3, JCS_YCbCr, 2, 2, progressive, 0, Exif::None, 640, 480};
        writeJpeg(kind, "progress.jpg");
        std::vector<float> told;
        std::int32_t sizedWidth = 0, sizedHeight = 0;
        PlanesWatch watch;
        watch.progress = [&told](float fraction) { told.push_back(fraction); };
        watch.sized = [&](std::int32_t width, std::int32_t height, std::int32_t busy) {
            sizedWidth = width;
            sizedHeight = height;
            EXPECT_GE(busy, 1);
        };
        ASSERT_TRUE(decodeJpegPlanes("progress.jpg", Image::kMaxPixels, true, watch).has_value()) << progressive;
        EXPECT_EQ(sizedWidth, 640);
        EXPECT_EQ(sizedHeight, 480);
        ASSERT_GE(told.size(), 5u) << progressive;
        for (std::size_t k = 1; k < told.size(); ++k) EXPECT_GT(told[k], told[k - 1]) << progressive;
        EXPECT_LT(told.back(), 1.0f);

        // A cancel raised from the progress report stops the decode there: nothing comes back.
        std::atomic<std::uint8_t> cancel{0};
        PlanesWatch cancelled;
        cancelled.cancel = &cancel;
        cancelled.progress = [&cancel](float fraction) {
            if (fraction >= 0.2f) cancel.store(1);
        };
        EXPECT_FALSE(decodeJpegPlanes("progress.jpg", Image::kMaxPixels, true, cancelled).has_value());
        EXPECT_TRUE(cancelled.cancelled) << progressive;
        // And through Image::load it is a cancel, not a decode of the file by the decoder.
        Image image;
        cancel.store(0);
        LoadOptions options = reading(true);
        options.cancel = &cancel;
        options.progress = cancelled.progress;
        EncodedPicture input;
        input.path = "progress.jpg";
        EXPECT_EQ(image.load(input, options), -1);
        EXPECT_EQ(image.refusalKind(), DecodeError::Cancelled);
        std::remove("progress.jpg");
    }
}

}  // namespace
}  // namespace qelv
