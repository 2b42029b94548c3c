// The picture decoding calls that Image::load makes, for the Windows build, implemented
// over the Windows Imaging Component (WIC). They keep the meaning the Linux build gets
// from FreeImage: the format comes from the file name's extension, and a converted
// bitmap holds 32-bit pixels stored as the bytes blue, green, red, alpha, bottom row
// first, rows without gaps.
#pragma once

#include <cstdint>

// Picture formats this layer decodes; FIF_UNKNOWN for any other file name.
enum FREE_IMAGE_FORMAT {
    FIF_UNKNOWN = -1,
    FIF_BMP,
    FIF_PNG,
    FIF_JPEG,
    FIF_GIF,
    FIF_TIFF,
    FIF_ICO,
};

// Load flag: read the width and height only; the bitmap then has no pixels.
constexpr int FIF_LOAD_NOPIXELS = 0x8000;

// A decoded picture: width, height and, unless loaded without pixels, 32-bit pixels.
struct FIBITMAP;

// The format named by the file name's extension (case ignored), or FIF_UNKNOWN.
FREE_IMAGE_FORMAT FreeImage_GetFIFFromFilename(const char* filename);

// Decodes the first frame of the file (a byte string in the system code page) with the
// decoder of the given format. Null when the file is missing, is not of that format or
// cannot be decoded. The caller releases the bitmap with FreeImage_Unload.
FIBITMAP* FreeImage_Load(FREE_IMAGE_FORMAT format, const char* filename, int flags = 0);

// Every format here can report its size without decoding the pixels.
bool FreeImage_FIFSupportsNoPixels(FREE_IMAGE_FORMAT format);
bool FreeImage_HasPixels(FIBITMAP* bitmap);

// A new bitmap with the same pixels in 32 bits (blue, green, red, alpha); null for a
// null bitmap or one without pixels. The source stays the caller's.
FIBITMAP* FreeImage_ConvertTo32Bits(FIBITMAP* bitmap);

// Releases a bitmap; null is allowed.
void FreeImage_Unload(FIBITMAP* bitmap);

unsigned FreeImage_GetWidth(FIBITMAP* bitmap);
unsigned FreeImage_GetHeight(FIBITMAP* bitmap);

// The first byte of the bottom row; null for a bitmap without pixels.
std::uint8_t* FreeImage_GetBits(FIBITMAP* bitmap);
