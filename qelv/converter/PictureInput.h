// The converter's three ways to a picture: a file, an encoded picture in memory, raw
// 8-bit RGB or RGBA rows. Each gives an Image or says, in a status code and a sentence,
// why there is none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qelv {

class Image;

struct InputFailure {
    int status = 0;       // a QELV_E_* code of converter.h
    std::string reason;   // without the input's name; the caller prefixes it
};

// What every input is read with. With keepAlpha the Image also gets the alpha plane of a
// picture that has one (RGBA pixels, a decoded picture with alpha); without, alpha is
// dropped. maxPixels bounds width * height (checked before any pixel memory). The
// cancel flag stops a file or bytes being decoded (QELV_E_CANCELLED); progress is told
// the fraction read so far.
struct PictureReading {
    bool keepAlpha = false;
    std::int64_t maxPixels = 0;
    const std::atomic<std::uint8_t>* cancel = nullptr;
    std::function<void(float fraction)> progress;
    std::int32_t threads = 1;  // the conversion's thread setting (0 = by the picture's size)
    // Told the size before the pixels are decoded where the decoding knows it then, and
    // the threads the decoding keeps at work meanwhile.
    std::function<void(std::int32_t width, std::int32_t height, std::int32_t busyThreads)> sized;
};

// Format from the content (the name deciding only where the content cannot), EXIF
// orientation applied, PNG files through the fast path where it takes them.
std::unique_ptr<Image> pictureFromFile(const char* path, const PictureReading& reading, InputFailure& failure);
std::unique_ptr<Image> pictureFromMemory(const void* data, std::size_t size, const PictureReading& reading,
                                         InputFailure& failure);
// bytesPerPixel is 3 (RGB) or 4 (RGBA); rows are stride bytes apart.
std::unique_ptr<Image> pictureFromPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                                         int bytesPerPixel, const PictureReading& reading, InputFailure& failure);

}  // namespace qelv
