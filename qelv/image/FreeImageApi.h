// The picture decoder behind Image::load: Debian's FreeImage on Linux, and on Windows a
// small layer of our own over the Windows Imaging Component offering the same calls.
#pragma once

#if defined(_WIN32)
#include "qelv/image/wic/WicFreeImage.h"
#else
#include <FreeImage.h>
#endif
