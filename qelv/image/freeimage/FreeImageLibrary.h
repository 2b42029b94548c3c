// Debian's FreeImage, opened on first use rather than linked: most of this build's
// pictures are PNG files that libspng reads, and a process that never needs FreeImage
// does not pay the few milliseconds that loading and relocating it and its dozen
// libraries take.
#pragma once

#include <FreeImage.h>
#include <tiffio.h>

#include <string>

namespace qelv::freeimage {

// The functions the decoder calls, under FreeImage's names without the prefix.
#define QELV_FREEIMAGE_FUNCTIONS(X)                                                                                    \
    X(Allocate)                                                                                                        \
    X(CloseMemory)                                                                                                     \
    X(ConvertTo32Bits)                                                                                                 \
    X(FIFSupportsNoPixels)                                                                                             \
    X(FIFSupportsReading)                                                                                              \
    X(GetBits)                                                                                                         \
    X(GetFIFFromFilename)                                                                                              \
    X(GetHeight)                                                                                                       \
    X(GetImageType)                                                                                                    \
    X(GetPalette)                                                                                                      \
    X(GetScanLine)                                                                                                     \
    X(GetWidth)                                                                                                        \
    X(HasPixels)                                                                                                       \
    X(Load)                                                                                                            \
    X(LoadFromHandle)                                                                                                  \
    X(LoadFromMemory)                                                                                                  \
    X(OpenMemory)                                                                                                      \
    X(SeekMemory)                                                                                                      \
    X(SetOutputMessage)                                                                                                \
    X(Unload)

struct Api {
#define QELV_FREEIMAGE_MEMBER(name) decltype(&::FreeImage_##name) name = nullptr;
    QELV_FREEIMAGE_FUNCTIONS(QELV_FREEIMAGE_MEMBER)
#undef QELV_FREEIMAGE_MEMBER
    // libtiff's message routing, from the libtiff FreeImage itself loads; null when
    // FreeImage brings none (its TIFF decoder then has no messages of libtiff's to route).
    decltype(&::TIFFSetWarningHandler) TIFFSetWarningHandler = nullptr;
    decltype(&::TIFFSetErrorHandler) TIFFSetErrorHandler = nullptr;
};

// The library, opened by the first caller (any thread; later callers wait for it and
// share it); null when it cannot be opened or lacks one of the functions.
const Api* api();

// Why api() is null, in plain words; empty while it is not.
const std::string& loadFailure();

}  // namespace qelv::freeimage
