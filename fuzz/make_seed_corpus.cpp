// Writes the seed corpus of the fuzz targets into a folder:
//   <folder>/open/      small PNG, BMP, GIF, TIFF, JPEG, PPM, TGA and WBMP files written
//                       with FreeImage, each behind its extension byte (see FuzzFormats.h)
//   <folder>/import/    conversion inputs: header of sizes and settings, then pixels
//   <folder>/contours/  label maps for the contour target
//   <folder>/png_inflate/  a PNG file and filtered rows for the inflate target
//   <folder>/jpeg_planes/  the JPEG files of open/, for the JPEG fast path's target
#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzFormats.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// An existing file is truncated, so a second run into the same folder leaves no old tail behind
// shorter data.
void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, not an error; main tests for that before it
// touches byte 0.
Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture with flat blocks, a gradient and a diagonal edge, so that decoders and the
// segmentation both have something to chew on.
FIBITMAP* makePicture(int width, int height) {
    // The caller owns the bitmap and must unload it.
    FIBITMAP* dib = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            RGBQUAD q{};
            // FreeImage counts rows from the bottom, so this block is the lower left quarter of
            // the picture as shown. RGBQUAD normally starts with blue, which makes 200, 40, 30 a
            // strong blue.
            if (x < width / 2 && y < height / 2) {
                q = {200, 40, 30, 0};
            } else if (x > y) {
                // Dividing by the size keeps the values within a byte: at width 8 the last column
                // gives 7 * 255 / 8 = 223.
                q = {static_cast<BYTE>(x * 255 / width), 120, static_cast<BYTE>(y * 255 / height), 0};
            } else {
                q = {20, 220, 20, 0};
            }
            FreeImage_SetPixelColor(dib, x, y, &q);
        }
    }
    return dib;
}

// The position in kOpenExtensions becomes the first byte of an open seed. An extension used in the
// seed table has to be listed there, since -1 would turn into byte 255.
int extensionIndex(const char* extension) {
    for (std::size_t i = 0; i < qelv::fuzz::kOpenExtensionCount; ++i)
        if (std::strcmp(qelv::fuzz::kOpenExtensions[i], extension) == 0) return static_cast<int>(i);
    return -1;
}

struct SeedFile {
    const char* name;
    FREE_IMAGE_FORMAT format;
    const char* extension;
    int bpp;  // 24, 8 (quantised palette) or 1 (threshold)
    int width, height;
    // Save flags of the chosen format, handed to FreeImage_Save; their meaning differs between
    // formats.
    int flags;
};

bool writeOpenSeed(const fs::path& folder, const SeedFile& seed) {
    FIBITMAP* picture = makePicture(seed.width, seed.height);
    // For 24 bits save is the same bitmap as picture; the other depths get a new one. The
    // comparison before unloading keeps the shared bitmap from being freed twice.
    FIBITMAP* save = picture;
    if (seed.bpp == 8) save = FreeImage_ColorQuantize(picture, FIQ_WUQUANT);
    if (seed.bpp == 1) save = FreeImage_Threshold(picture, 128);
    // FreeImage writes a bare picture file, so it goes to a scratch file first, is read back, and
    // gets its extension byte put in front.
    const fs::path scratch = folder / (std::string("scratch.") + seed.extension);
    const bool saved = save != nullptr && FreeImage_Save(seed.format, save, scratch.c_str(), seed.flags);
    if (save != picture && save != nullptr) FreeImage_Unload(save);
    FreeImage_Unload(picture);
    if (!saved) {
        std::fprintf(stderr, "make_seed_corpus: FreeImage cannot write %s\n", seed.name);
        return false;
    }
    Bytes bytes = readBytes(scratch);
    fs::remove(scratch);
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(extensionIndex(seed.extension)));
    writeBytes(folder / seed.name, bytes);
    return true;
}

struct ImportSeed {
    const char* name;
    int width, height;
    std::uint8_t flags, cancelAfter;
    // Written as two bytes each, low byte first.
    std::int16_t low, hi;
    std::int32_t minimumArea;
    std::uint8_t abs16, rel16, linear16;  // sixteenths
    // True writes one index byte per pixel, false three colour bytes. This field itself is not
    // stored in the seed.
    bool palette;
};

// The header takes 15 bytes: four single bytes, two 16-bit thresholds, a 32-bit area and three fit
// values. The 12 x 10 palette seed is therefore 15 + 120 = 135 bytes long, the 16 x 9 colour seed
// 15 + 432 = 447.
void writeImportSeed(const fs::path& folder, const ImportSeed& s) {
    // Sizes are stored less one, so a byte covers 1 to 256; the 1 x 1 seed stores 0 and 0.
    Bytes bytes = {static_cast<std::uint8_t>(s.width - 1), static_cast<std::uint8_t>(s.height - 1), s.flags, s.cancelAfter};
    // Negative values keep their two's complement bits: -300 is 0xFED4 and is written as D4, FE.
    auto put16 = [&](std::int16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
        bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    };
    put16(s.low);
    put16(s.hi);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>((s.minimumArea >> shift) & 0xff));
    bytes.push_back(s.abs16);
    bytes.push_back(s.rel16);
    bytes.push_back(s.linear16);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            if (s.palette) {
                // Palette index per pixel: a disc in a striped field.
                const int dx = x - s.width / 2, dy = y - s.height / 2;
                // At 12 x 10 the bound is 120 / 8 = 15: an offset of (3, 2) gives 13 and lies in
                // the disc, (4, 0) gives 16 and does not. Outside it, columns 0-2 get index 0,
                // columns 3-5 index 2, and so on.
                bytes.push_back(static_cast<std::uint8_t>(dx * dx + dy * dy < s.width * s.height / 8 ? 1 : (x / 3) % 2 * 2));
            } else {
                bytes.push_back(static_cast<std::uint8_t>(x * 255 / s.width));
                bytes.push_back(static_cast<std::uint8_t>(y * 255 / s.height));
                // Climbs from 0 to 180 in steps of 30 along x + y, then drops back to 0, which
                // puts sharp diagonal edges over the smooth gradient.
                bytes.push_back(static_cast<std::uint8_t>((x + y) % 7 * 30));
            }
        }
    }
    writeBytes(folder / s.name, bytes);
}

// Each letter is a label, A being 0. The width comes from the first row alone, so rows must not be
// empty and all need the same length. "AAB", "ACB" becomes 2, 1, 7 and then 0, 0, 1, 0, 2, 1.
void writeContourSeed(const fs::path& folder, const char* name, const std::vector<std::string>& rows) {
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(rows[0].size());
    Bytes bytes = {static_cast<std::uint8_t>(width - 1), static_cast<std::uint8_t>(height - 1), 7};
    for (const auto& row : rows)
        for (char c : row) bytes.push_back(static_cast<std::uint8_t>(c - 'A'));
    writeBytes(folder / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seed_corpus <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Creates the root as well and accepts folders that exist. It has to come first, because
    // opening an output file creates no folder.
    for (const char* sub : {"open", "import", "contours", "png_inflate", "jpeg_planes"}) fs::create_directories(root / sub);
    FreeImage_Initialise();

    // The names rgb.png, rgb.jpg and progressive.jpg are read back further down, so renaming one
    // here means changing it there too.
    const SeedFile files[] = {
        {"rgb.png", FIF_PNG, "png", 24, 8, 6, PNG_DEFAULT},
        {"palette.png", FIF_PNG, "png", 8, 9, 5, PNG_DEFAULT},
        {"bilevel.png", FIF_PNG, "png", 1, 12, 3, PNG_DEFAULT},
        {"rgb.bmp", FIF_BMP, "bmp", 24, 7, 5, BMP_DEFAULT},
        {"palette-rle.bmp", FIF_BMP, "bmp", 8, 10, 6, BMP_SAVE_RLE},
        {"palette.gif", FIF_GIF, "gif", 8, 8, 8, GIF_DEFAULT},
        {"rgb.tif", FIF_TIFF, "tif", 24, 6, 6, TIFF_NONE},
        {"lzw.tif", FIF_TIFF, "tif", 24, 9, 4, TIFF_LZW},
        {"palette.tif", FIF_TIFF, "tif", 8, 5, 7, TIFF_PACKBITS},
        {"rgb.jpg", FIF_JPEG, "jpg", 24, 16, 8, JPEG_QUALITYNORMAL},
        {"progressive.jpg", FIF_JPEG, "jpg", 24, 8, 8, JPEG_PROGRESSIVE | JPEG_QUALITYBAD},
        {"rgb.ppm", FIF_PPM, "ppm", 24, 5, 4, PNM_SAVE_RAW},
        {"ascii.ppm", FIF_PPM, "ppm", 24, 3, 3, PNM_SAVE_ASCII},
        {"rgb.tga", FIF_TARGA, "tga", 24, 6, 5, TARGA_DEFAULT},
        {"rle.tga", FIF_TARGA, "tga", 24, 9, 3, TARGA_SAVE_RLE},
        {"bilevel.wbmp", FIF_WBMP, "wbmp", 1, 11, 4, 0},
        {"grey.pgm", FIF_PGMRAW, "pgm", 8, 6, 5, PNM_SAVE_RAW},
        {"bilevel.pbm", FIF_PBMRAW, "pbm", 1, 9, 4, PNM_SAVE_RAW},
        {"rgb.psd", FIF_PSD, "psd", 24, 6, 4, 0},
        {"palette.xpm", FIF_XPM, "xpm", 8, 5, 5, 0},
        {"rgb.webp", FIF_WEBP, "webp", 24, 8, 8, 0},
        {"rgb.ico", FIF_ICO, "ico", 24, 16, 16, 0},
    };
    int failures = 0;
    // A format that FreeImage cannot write is counted and the rest still go ahead; the count only
    // decides the exit code.
    for (const auto& seed : files) failures += writeOpenSeed(root / "open", seed) ? 0 : 1;

    // The values 30, 150, 10 and 0, 4, 8 sixteenths (0.0, 0.25, 0.5) are the library's default
    // settings.
    const ImportSeed imports[] = {
        {"defaults-palette", 12, 10, 1, 0, 30, 150, 10, 0, 4, 8, true},
        {"gradient", 16, 9, 0, 0, 30, 150, 10, 0, 4, 8, false},
        {"cancel-early", 10, 10, 3, 2, 30, 150, 10, 0, 4, 8, true},
        {"twice-strict", 8, 8, 5, 0, 1, 2, 1, 8, 0, 0, false},
        {"single-pixel", 1, 1, 0, 0, 30, 150, 10, 0, 4, 8, false},
        {"negative-settings", 7, 5, 1, 0, -5, -300, -20, 255, 255, 255, true},
    };
    for (const auto& seed : imports) writeImportSeed(root / "import", seed);

    // The inflate target: the RGB PNG as a file (mode byte 1), and 9 x 5 RGBA rows, each
    // of another filter type (mode byte 0).
    Bytes png = readBytes(root / "open" / "rgb.png");
    if (!png.empty()) {
        // Replaces the extension byte already in front, so the PNG data still starts at byte 1.
        png[0] = 1;
        writeBytes(root / "png_inflate" / "rgb.png", png);
    }
    Bytes rows = {0, 8, 4, 1};
    for (int y = 0; y < 5; ++y) {
        // The row number doubles as the PNG filter type: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth.
        // More than five rows would need another rule.
        rows.push_back(static_cast<std::uint8_t>(y));
        // The cast wraps modulo 256, so i = 7 in row 0 gives 259 - 256 = 3. As 37 is odd, the 36
        // bytes of a row all differ.
        for (int i = 0; i < 9 * 4; ++i) rows.push_back(static_cast<std::uint8_t>(i * 37 + y * 11));
    }
    writeBytes(root / "png_inflate" / "rows-rgba", rows);

    // The JPEG target: the JPEG files, their mode byte (the extension byte) odd, so that
    // the EXIF orientation is applied, as the reentrant interface reads files.
    for (const char* name : {"rgb.jpg", "progressive.jpg"}) {
        Bytes jpeg = readBytes(root / "open" / name);
        if (jpeg.empty()) continue;
        // Sets only the lowest bit: an even index goes up by one, an odd one stays.
        jpeg[0] |= 1;
        writeBytes(root / "jpeg_planes" / name, jpeg);
    }

    writeContourSeed(root / "contours", "two-regions", {"AAB", "ACB"});
    // Nested regions: a band of eight B pixels surrounds a single C and is itself surrounded by A.
    writeContourSeed(root / "contours", "ring", {"AAAAA", "ABBBA", "ABCBA", "ABBBA", "AAAAA"});
    // The two B pixels meet only at a corner, where two A pixels meet as well.
    writeContourSeed(root / "contours", "pinch", {"BAA", "ABA", "AAA"});
    writeContourSeed(root / "contours", "stripes", {"ABABAB", "ABABAB", "CCCCCC", "DEDEDE"});
    // Here every inner corner is such a crossing, nine in all.
    writeContourSeed(root / "contours", "checker", {"ABAB", "BABA", "ABAB", "BABA"});

    FreeImage_DeInitialise();
    return failures == 0 ? 0 : 1;
}
