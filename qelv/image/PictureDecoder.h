// The image stage's one door to a picture decoder: an encoded picture, in a file or in
// memory, becomes rows of 8-bit RGB or RGBA pixels. One implementation per backend
// (FreeImage on Linux, the Windows Imaging Component on Windows); nothing above the image
// stage sees a decoder's own types.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qelv/image/PictureFormat.h"

namespace qelv {

// Bytes per pixel of the decoded rows: red, green, blue and, for Rgba, alpha (not
// multiplied into the colours).
enum class PixelLayout : std::uint8_t { Rgb = 3, Rgba = 4 };

// How the decoder is chosen. ByName: from the file name's extension alone, as the
// classic interface always did. ByContent: from the first bytes, the name deciding only
// between formats the content cannot tell apart.
enum class FormatChoice : std::uint8_t { ByName, ByContent };

// The encoded picture: a file (path set), or bytes in memory (bytes and size set, path
// null). name, when set, is the file name the bytes came from (for the format by name
// and for messages); for a file it defaults to path. The bytes stay the caller's and
// must outlive the call.
struct EncodedPicture {
    const char* path = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    const char* name = nullptr;
};

struct DecodeOptions {
    PixelLayout layout = PixelLayout::Rgb;
    FormatChoice formatChoice = FormatChoice::ByName;
    // Largest width * height accepted. The size the header announces is checked against
    // it before any pixel memory is allocated, and the decoded size again after.
    std::int64_t maxPixels = INT32_MAX / 3;
    // Turn the picture as its EXIF orientation says (JPEG), as a viewer shows it.
    bool applyOrientation = false;
    // Decoders of untrusted formats run in a child process where the backend has one
    // (Linux); the child itself decodes in place.
    bool isolateUntrusted = true;
    // Time the child may take before it has announced the picture's size; each
    // million pixels it announces adds kChildSecondsPerMegapixel.
    double childSeconds = 10.0;
    // Set by another thread to give up the decode: looked at by every read the decoder
    // makes from the input (in this process), every 50 ms (a child); the result is then
    // Cancelled.
    const std::atomic<std::uint8_t>* cancel = nullptr;
    // Told the fraction of the input the decoder has read so far (0 to 1, in steps of
    // about a hundredth), for a progress display while a large picture loads.
    std::function<void(float fraction)> progress;
    // Receives the decoder's warnings (one line each); they are dropped when unset.
    std::function<void(const std::string&)> warning;
    // Told the size from the header before any pixel memory is allocated.
    std::function<void(std::int32_t width, std::int32_t height)> sizeKnown;
};

inline constexpr double kChildSecondsPerMegapixel = 0.2;

// Why a picture was not decoded. Every value but None comes with a reason text.
enum class DecodeError : std::uint8_t {
    None,
    NotFound,          // no such file
    PermissionDenied,  // the file exists but may not be read
    IsFolder,          // the path names a folder
    Unopenable,        // any other failure to open or read the file
    Empty,             // zero bytes
    NotAPicture,       // the content is of no picture format the stage knows
    FormatNotRead,     // a picture format that this build does not decode
    Truncated,         // ends before the pixels its header announces
    TooLarge,          // the header announces more pixels than the limit
    Damaged,           // the decoder gave up on the content
    DecoderCrashed,    // the decoder process ended abnormally
    DecoderTimedOut,   // the decoder process ran out of time
    OutOfMemory,       // an allocation failed
    Cancelled,         // DecodeOptions::cancel was set
};

// What a decode produced: on success the picture, on failure the error and its reason
// in plain words, without the file's name (the caller knows it and prefixes it).
struct DecodedPicture {
    DecodeError error = DecodeError::None;
    std::string reason;
    PictureFormat format = PictureFormat::Unknown;  // as far as it was recognised
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelLayout layout = PixelLayout::Rgb;
    // height rows of width pixels, top row first, rows without gaps; null on failure.
    std::unique_ptr<std::uint8_t[]> pixels;

    bool ok() const { return error == DecodeError::None; }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(layout); }
};

// Decodes the first picture (page, frame) of the input. Refuses, before any decoder
// sees it, a missing, unreadable, empty file, content that is no picture, and float
// pictures. Never throws: an allocation failure is reported as OutOfMemory.
DecodedPicture decodePicture(const EncodedPicture& input, const DecodeOptions& options);

// The format, width and height of the input without its pixels (pixels stays null),
// read from the header where the format allows it, by a whole decode where it does not.
// The same refusals as decodePicture, TooLarge included.
DecodedPicture readPictureHeader(const EncodedPicture& input, const DecodeOptions& options);

// The format this backend takes a file name to be in (the extension decides, case
// ignored); Unknown when it names none that the backend decodes.
PictureFormat formatFromName(const char* name);

// True when this backend decodes the format.
bool decodesFormat(PictureFormat format);

// True when the backend decodes the format in the calling process (its decoder survived
// the mutation campaign); false for formats decoded in a child process.
bool isTrustedFormat(PictureFormat format);

// "<name>: <reason>", the refusal as a user reads it.
std::string describeRefusal(const char* name, const DecodedPicture& refused);

}  // namespace qelv
