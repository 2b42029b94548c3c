// The raster picture a conversion starts from: three 8-bit colour planes, top row first,
// and, when asked for and the picture has one, an 8-bit alpha plane.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelv/image/ColourPlanes.h"
#include "qelv/image/PictureDecoder.h"

namespace qelv {

// How a file named as a PNG is decoded: by the picture decoder (the classic interface's
// way), or by the libspng fast path where the build has it and where it pays (see
// PngPlanes.h), which gives the same planes and leaves every other file to the decoder.
enum class PngDecoding : std::uint8_t { Decoder, Fast };

// Largest width * height whose byte count width * height * 3 fits a signed 32-bit number.
inline constexpr std::int64_t kLargestPicture = INT32_MAX / 3;

// How Image::load reads a file or bytes in memory. The defaults are the classic
// interface's way: format from the name, no turn, the size limit of the signed count.
struct LoadOptions {
    PngDecoding png = PngDecoding::Decoder;  // files only: bytes in memory go to the decoder
    // JPEG files read by content straight into the colour planes where libjpeg takes them
    // (JpegPlanes.h), with the decoder's pixels; every other one goes to the decoder.
    bool fastJpeg = false;
    bool withAlpha = false;                  // keep the alpha plane when the picture has one
    FormatChoice formatChoice = FormatChoice::ByName;
    bool applyOrientation = false;  // turn a JPEG as its EXIF orientation says
    std::int64_t maxPixels = kLargestPicture;  // checked against the header before pixel memory
    // Looked at by every read of the input and every row of the fast path: the load then
    // stops, with DecodeError::Cancelled.
    const std::atomic<std::uint8_t>* cancel = nullptr;
    // Told the fraction read so far (0 to 1, about a hundredth at a time).
    std::function<void(float fraction)> progress;
    // Threads that may share the first touch of the colour planes (the conversion's
    // setting: 0 = by the picture's size); 1 leaves it to the thread that fills them.
    std::int32_t threads = 1;
    // Told the picture's size before its rows are decoded, where the decoding knows it
    // then (PNG and JPEG files on the fast paths), and the threads the decoding keeps at work
    // meanwhile, so that the caller can prepare on others.
    std::function<void(std::int32_t width, std::int32_t height, std::int32_t busyThreads)> sized;
};

class Image {
public:
    Image() = default;

    // Reads a picture file through the picture decoder (format from the extension). Returns
    // width * height * 3, or -1 when the file cannot be read or is too large for that
    // signed 32-bit count; no planes are kept on failure.
    // With withAlpha, the alpha plane is kept as well when the decoder gives one.
    std::int32_t load(const char* path, PngDecoding png = PngDecoding::Decoder, bool withAlpha = false);
    // The same for a file (input.path) or encoded bytes in memory (input.bytes), read as
    // options say.
    std::int32_t load(const EncodedPicture& input, const LoadOptions& options);

    // Why the last load failed, in plain words ("no such file", "it is a PDF document");
    // empty after a successful one.
    const std::string& refusal() const { return refusal_; }
    // The kind of the last failed load's refusal; None after a successful one.
    DecodeError refusalKind() const { return refusalKind_; }
    // What the decoder said during the last failed load (at most kMaxDecoderMessages
    // lines); empty after a successful one, whose messages are dropped.
    const std::vector<std::string>& decoderMessages() const { return decoderMessages_; }
    static constexpr std::size_t kMaxDecoderMessages = 20;

    // Copies rows * rowLength pixels of 3 bytes (red, green, blue), top row first.
    // Returns false, keeping no planes, for a null buffer or sizes that are not
    // positive or whose byte count rows * rowLength * 3 does not fit 32 signed bits,
    // and when cancel (if given) is raised before the copy is done: it is read every
    // few hundred thousand pixels.
    bool import(const std::uint8_t* pixels, std::int32_t rows, std::int32_t rowLength,
                const std::atomic<std::uint8_t>* cancel = nullptr);

    std::int32_t getWidth() const { return width_; }
    std::int32_t getHeight() const { return height_; }
    bool hasPixels() const { return red_ != nullptr; }

    // Pixel (x, y) is at index y * width + x; null before a successful load or import.
    const std::uint8_t* blue() const { return blue_.get(); }
    const std::uint8_t* green() const { return green_.get(); }
    const std::uint8_t* red() const { return red_.get(); }
    // width * height alpha values (0 transparent .. 255 opaque); null when the picture
    // has none, it was not asked for, or the PNG fast path read an opaque picture.
    const std::uint8_t* alpha() const { return alpha_.get(); }
    // Takes over width * height alpha values (null drops the plane).
    void setAlpha(std::unique_ptr<std::uint8_t[]> alpha) { alpha_ = std::move(alpha); }

    // Largest width * height whose byte count width * height * 3 fits the signed result.
    static constexpr std::int64_t kMaxPixels = kLargestPicture;

private:
    void allocate(std::int32_t width, std::int32_t height);
    // Keeps the planes a fast path decoded; returns width * height * 3.
    std::int32_t take(ColourPlanes&& planes);
    void release();

    std::string refusal_;
    DecodeError refusalKind_ = DecodeError::None;
    std::vector<std::string> decoderMessages_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::unique_ptr<std::uint8_t[]> blue_;
    std::unique_ptr<std::uint8_t[]> green_;
    std::unique_ptr<std::uint8_t[]> red_;
    std::unique_ptr<std::uint8_t[]> alpha_;
};

}  // namespace qelv
