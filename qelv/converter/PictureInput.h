// The converter's three ways to a picture: a file, an encoded picture in memory, raw
// 8-bit RGB or RGBA rows. Each gives an Image or says, in a status code and a sentence,
// why there is none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qelv {

class Image;

struct InputFailure {
    int status = 0;       // a QELV_E_* code of converter.h
    std::string reason;   // without the input's name; the caller prefixes it
};

// With keepAlpha the Image also gets the alpha plane of a picture that has one (RGBA
// pixels, a decoded picture with alpha); without, alpha is dropped.
std::unique_ptr<Image> pictureFromFile(const char* path, bool keepAlpha, InputFailure& failure);
std::unique_ptr<Image> pictureFromMemory(const void* data, std::size_t size, bool keepAlpha, InputFailure& failure);
// bytesPerPixel is 3 (RGB) or 4 (RGBA); rows are stride bytes apart. A raised cancel
// flag (null: none) stops the copy into the planes with QELV_E_CANCELLED.
std::unique_ptr<Image> pictureFromPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                                         int bytesPerPixel, bool keepAlpha, const std::atomic<std::uint8_t>* cancel,
                                         InputFailure& failure);

}  // namespace qelv
