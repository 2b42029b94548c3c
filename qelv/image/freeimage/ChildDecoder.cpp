/*
 * Runs one picture decode in a separate process and holds both ends of the conversation. The
 * parent turns the options into a command line, starts the decoder program, sends the input or
 * names its path, then handles tagged records until a result or a failure ends the loop. The child
 * reads that command line, limits its own resources and runs the decoder backend with callbacks
 * that write records as the decode goes on, closing with one result record. Nothing in the stream
 * describes its fields, so a change to their order or width on one side must be made on the other.
 */
#include "qelv/image/freeimage/ChildDecoder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelv/image/DecoderBackend.h"
#include "qelv/image/DecoderSupport.h"
#include "qelv/platform/ChildProcess.h"

namespace qelv {
namespace {

using decoder::refusal;
using platform::ChildProcess;
using platform::Clock;

// The child writes records to its standard output, each a tag byte and its fields in
// the machine's byte order (both ends are the same build):
//   'S' width, height (int32): the size the header announces, before any pixel memory
//   'W' length (uint32), text: a decoder warning
//   'P' fraction (float): how much of the input the decoder has read
//   'R' error (uint8), format (int32), layout (uint8), width, height (int32), reason
//       length (uint32), reason, then the pixels when error is None and they were asked for
constexpr char kSize = 'S';
constexpr char kWarning = 'W';
constexpr char kResult = 'R';
constexpr char kProgress = 'P';  // fraction (float) of the input the decoder has read

// Address space of the child before it knows the picture's size, and per pixel after
// (the decoder's bitmap, its 32-bit conversion and the rows sent back).
constexpr std::uint64_t kChildBaseBytes = 1ull << 30;
// A 4000 x 3000 picture has 12,000,000 pixels, which adds 288,000,000 bytes to the base.
constexpr std::uint64_t kChildBytesPerPixel = 24;

// Looks beside the library first. When nothing executable is found it still returns that first
// path, so the refusal for a failed start names where the program was expected.
std::string decoderProgram() {
    const std::string beside = platform::moduleFolder() + "qelv-decode";
    if (platform::isExecutable(beside)) return beside;
#if defined(QELV_DECODER_BUILD_PATH)
    // Programs of the build tree that link the stage libraries themselves.
    if (platform::isExecutable(QELV_DECODER_BUILD_PATH)) return QELV_DECODER_BUILD_PATH;
#endif
    return beside;
}

// Reads the fields of records under one deadline and the caller's cancel flag. Every helper goes
// through read, so last tells childFailure why a record broke off.
class RecordReader {
public:
    RecordReader(ChildProcess& child, const DecodeOptions& options) : child_(child), options_(options) {}
    // A point in time shared by all reads, not an allowance for each. It must be set before the
    // first read.
    Clock::time_point deadline;
    ChildProcess::ReadResult last = ChildProcess::ReadResult::Ok;

    bool read(void* target, std::size_t size) {
        last = child_.read(static_cast<std::uint8_t*>(target), size, deadline, options_.cancel);
        return last == ChildProcess::ReadResult::Ok;
    }
    // Copies raw bytes into the target, so T must be trivially copyable and as wide as the type
    // the child gave to putValue.
    template <class T>
    bool value(T& target) {
        return read(&target, sizeof target);
    }
    // A length above 1,048,576 is refused before the resize, so a garbled length cannot cause a
    // huge allocation here. In that case last stays Ok, and childFailure goes on to ask how the
    // child ended.
    bool text(std::string& target) {
        std::uint32_t length = 0;
        if (!value(length) || length > (1u << 20)) return false;
        target.resize(length);
        return length == 0 || read(target.data(), length);
    }

private:
    ChildProcess& child_;
    const DecodeOptions& options_;
};

// Whole seconds without a decimal point: 12.6 becomes "13". The text serves both the messages and
// the --seconds argument, so the child works with the rounded value.
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The refusal for a child that gave no result.
DecodedPicture childFailure(ChildProcess& child, const RecordReader& reader, PictureFormat format, double allowed) {
    const std::string decoderName = std::string("the ") + formatName(format) + " decoder";
    // After a cancel or a timeout the child may still be running, so it is killed first. In the
    // other cases the way it ended decides the wording.
    if (reader.last == ChildProcess::ReadResult::Cancelled) {
        child.kill();
        return refusal(DecodeError::Cancelled, "the decode was cancelled", format);
    }
    if (reader.last == ChildProcess::ReadResult::TimedOut) {
        child.kill();
        return refusal(DecodeError::DecoderTimedOut,
                       decoderName + " did not finish within " + seconds(allowed) + " s (it hangs on this file)", format);
    }
    const platform::ChildEnding ending = child.finish(Clock::now() + std::chrono::seconds(2));
    if (ending.kind == platform::ChildEnding::Signalled) {
        // SIGXCPU is what the system sends when the processor-time limit is used up, so it counts
        // as a timeout and not as a crash.
        if (ending.code == SIGXCPU)
            return refusal(DecodeError::DecoderTimedOut, decoderName + " ran out of processor time on this file", format);
        return refusal(DecodeError::DecoderCrashed,
                       decoderName + " crashed on this file (signal " + std::to_string(ending.code) +
                           "); it is damaged or hostile",
                       format);
    }
    // The child's own failing statuses are 2 for arguments it does not accept and 3 for input or
    // output that failed.
    if (ending.kind == platform::ChildEnding::Exited)
        return refusal(DecodeError::DecoderCrashed,
                       decoderName + " ended without an answer (exit status " + std::to_string(ending.code) +
                           "); the file is damaged or hostile",
                       format);
    return refusal(DecodeError::DecoderCrashed, decoderName + " ended without an answer", format);
}

}  // namespace

DecodedPicture decodeInChild(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format,
                             bool headerOnly) {
    const std::string program = decoderProgram();
    // After the program's name come pairs of key and value, since runDecoderChild steps through
    // them two at a time and stops at a key it does not know.
    std::vector<std::string> arguments = {program,
                                          "--format", std::to_string(static_cast<int>(format)),
                                          "--layout", std::to_string(static_cast<int>(options.layout)),
                                          "--max-pixels", std::to_string(options.maxPixels),
                                          "--orientation", options.applyOrientation ? "1" : "0",
                                          "--header-only", headerOnly ? "1" : "0",
                                          "--seconds", seconds(options.childSeconds),
                                          "--progress", options.progress ? "1" : "0"};
    const char* name = input.name != nullptr ? input.name : input.path;
    if (name != nullptr) arguments.insert(arguments.end(), {"--name", name});
    if (input.path != nullptr) arguments.insert(arguments.end(), {"--path", input.path});
    else arguments.insert(arguments.end(), {"--stdin", std::to_string(input.size)});

    ChildProcess child;
    if (!child.start(program, arguments))
        return refusal(DecodeError::Unopenable, "the decoder program " + program + " cannot be started", format);
    RecordReader reader(child, options);
    double allowed = options.childSeconds;
    reader.deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(allowed * 1000));
    // The whole input is sent before any record is read. This cannot lock up, because the child
    // writes nothing until it has read all of its standard input. The time spent here counts
    // against the first deadline.
    if (input.path == nullptr && !child.write(input.bytes, input.size, reader.deadline)) {
        reader.last = ChildProcess::ReadResult::Ended;
        return childFailure(child, reader, format, allowed);
    }
    child.closeInput();

    // Size, progress and warning records may come in any number and order; a result record or a
    // failure leaves the loop.
    for (;;) {
        char tag = 0;
        if (!reader.value(tag)) return childFailure(child, reader, format, allowed);
        if (tag == kSize) {
            std::int32_t width = 0;
            std::int32_t height = 0;
            if (!reader.value(width) || !reader.value(height)) return childFailure(child, reader, format, allowed);
            // The decode of a large picture may take its time: more for each million pixels.
            allowed = options.childSeconds + static_cast<double>(width) * height / 1e6 * kChildSecondsPerMegapixel;
            // The new allowance runs from the arrival of the size, not from the start of the
            // child. A picture of 12 million pixels gets childSeconds plus 12 times
            // kChildSecondsPerMegapixel.
            reader.deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(allowed * 1000));
            if (options.sizeKnown) options.sizeKnown(width, height);
        } else if (tag == kProgress) {
            float fraction = 0;
            if (!reader.value(fraction)) return childFailure(child, reader, format, allowed);
            if (options.progress) options.progress(fraction);
        } else if (tag == kWarning) {
            std::string text;
            if (!reader.text(text)) return childFailure(child, reader, format, allowed);
            if (options.warning) options.warning(text);
        } else if (tag == kResult) {
            std::uint8_t error = 0;
            std::int32_t decodedFormat = 0;
            std::uint8_t layout = 0;
            std::int32_t width = 0;
            std::int32_t height = 0;
            std::string reason;
            // The fields must be read in the order they were written. decodedFormat is read only
            // to keep in step; the picture returned carries the caller's format.
            if (!reader.value(error) || !reader.value(decodedFormat) || !reader.value(layout) || !reader.value(width) ||
                !reader.value(height) || !reader.text(reason))
                return childFailure(child, reader, format, allowed);
            if (error != static_cast<std::uint8_t>(DecodeError::None)) {
                child.finish(Clock::now() + std::chrono::seconds(2));
                return refusal(static_cast<DecodeError>(error), reason, format);
            }
            // The size comes from another process, so it is checked before it decides an
            // allocation and a read length. A header-only answer allocates nothing and only has to
            // be non-negative.
            if (layout != static_cast<std::uint8_t>(options.layout) ||
                (!headerOnly && !decoder::fitsLimit(width, height, options.maxPixels)) ||
                (headerOnly && (width < 0 || height < 0))) {
                child.kill();
                return refusal(DecodeError::DecoderCrashed, "the decoder program gave a malformed answer", format);
            }
            DecodedPicture picture;
            if (headerOnly) {
                picture.format = format;
                picture.width = width;
                picture.height = height;
                picture.layout = options.layout;
            } else {
                picture = decoder::allocateRows(width, height, options.layout, format);
                // The child may be blocked writing pixels that nobody will read, so it is killed
                // before the refusal is returned.
                if (!picture.ok()) {
                    child.kill();
                    return picture;
                }
                // The pixels arrive as one block of rowBytes times height, the same product the
                // child computes for its write.
                if (!reader.read(picture.pixels.get(), picture.rowBytes() * static_cast<std::size_t>(height)))
                    return childFailure(child, reader, format, allowed);
            }
            // The picture is complete by now, so how the child ends no longer changes the answer.
            child.finish(Clock::now() + std::chrono::seconds(2));
            return picture;
        } else {
            // An unknown tag says nothing about how many bytes follow it, so the stream cannot be
            // picked up again.
            child.kill();
            return refusal(DecodeError::DecoderCrashed, "the decoder program gave a malformed answer", format);
        }
    }
}

// ---- The child's side -----------------------------------------------------------------

namespace {

// A short write would leave the parent with a broken record, so the process stops at once with
// status 3, without running destructors or flushing.
void put(const void* bytes, std::size_t size) {
    if (size != 0 && std::fwrite(bytes, 1, size, stdout) != size) std::_Exit(3);
}
// The type of the argument sets the width in the stream, which is why callers cast to fixed-width
// types.
template <class T>
void putValue(T value) {
    put(&value, sizeof value);
}
// The parent accepts at most 1 MiB of text in one record.
void putText(const std::string& text) {
    putValue(static_cast<std::uint32_t>(text.size()));
    put(text.data(), text.size());
}

}  // namespace

// Returns 0 once the result record is flushed, even when that result is a refusal: the parent
// learns of decode errors from the record, not from the status.
int runDecoderChild(int argc, char** argv) {
    DecodeOptions options;
    // Left on, the backend would start another child for the same format.
    options.isolateUntrusted = false;  // this is the child
    EncodedPicture input;
    PictureFormat format = PictureFormat::Unknown;
    bool headerOnly = false;
    std::uint64_t stdinSize = 0;
    bool fromStdin = false;
    // Sets the processor-time limit below: 10 gives 10 * 4 + 10 = 50 seconds.
    double seconds = 10;
    bool progress = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--format") format = static_cast<PictureFormat>(std::atoi(value));
        else if (key == "--layout") options.layout = std::atoi(value) == 4 ? PixelLayout::Rgba : PixelLayout::Rgb;
        else if (key == "--max-pixels") options.maxPixels = std::strtoll(value, nullptr, 10);
        else if (key == "--orientation") options.applyOrientation = std::atoi(value) != 0;
        else if (key == "--header-only") headerOnly = std::atoi(value) != 0;
        else if (key == "--seconds") seconds = std::strtod(value, nullptr);
        else if (key == "--progress") progress = std::atoi(value) != 0;
        else if (key == "--name") input.name = value;
        else if (key == "--path") input.path = value;
        else if (key == "--stdin") {
            // Kept apart from the size, so that an empty input of 0 bytes still counts as given.
            fromStdin = true;
            stdinSize = std::strtoull(value, nullptr, 10);
        } else return 2;
    }
    if (input.path == nullptr && !fromStdin) return 2;

    // The processor-time limit stands behind the parent's clock; the address-space limit
    // turns a decoder's runaway allocation into a failed one. The address sanitizer
    // reserves terabytes of shadow memory and cannot run under an address-space limit.
    platform::limitProcessorSeconds(static_cast<std::uint64_t>(seconds) * 4 + 10);
#if !defined(__SANITIZE_ADDRESS__)
    // Set before the input buffer is allocated, so the bytes read from standard input count
    // against it too.
    platform::limitAddressSpace(kChildBaseBytes);
#endif
    std::vector<std::uint8_t> bytes;
    if (fromStdin) {
        bytes.resize(stdinSize);
        if (stdinSize != 0 && std::fread(bytes.data(), 1, bytes.size(), stdin) != bytes.size()) return 3;
        input.bytes = bytes.data();
        input.size = bytes.size();
    }
    // Called once the header is read and before the pixels are allocated, so the limit has to be
    // adjusted here. The flush lets the parent extend its deadline before the long part of the
    // decode begins.
    options.sizeKnown = [](std::int32_t width, std::int32_t height) {
#if !defined(__SANITIZE_ADDRESS__)
        platform::limitAddressSpace(kChildBaseBytes + kChildBytesPerPixel * static_cast<std::uint64_t>(width) *
                                                          static_cast<std::uint64_t>(height));
#endif
        putValue(kSize);
        putValue(width);
        putValue(height);
        std::fflush(stdout);
    };
    // Not flushed: a warning may wait in the output buffer until a later record is flushed, but
    // the order of records is kept.
    options.warning = [](const std::string& text) {
        putValue(kWarning);
        putText(text);
    };
    // Set only when the parent has a receiver, because a progress callback makes the decoder read
    // its input through the watched stream.
    if (progress) {
        options.progress = [](float fraction) {
            putValue(kProgress);
            putValue(fraction);
            std::fflush(stdout);
        };
    }
    const DecodedPicture picture =
        headerOnly ? backend::readHeader(input, options, format) : backend::decode(input, options, format);
    putValue(kResult);
    putValue(static_cast<std::uint8_t>(picture.error));
    putValue(static_cast<std::int32_t>(picture.format));
    putValue(static_cast<std::uint8_t>(options.layout));
    putValue(picture.width);
    putValue(picture.height);
    putText(picture.reason);
    // The parent expects pixels under the same conditions, a result without error and no
    // header-only request. Bytes sent in another case would never be read.
    if (picture.ok() && !headerOnly) put(picture.pixels.get(), picture.rowBytes() * static_cast<std::size_t>(picture.height));
    return std::fflush(stdout) == 0 ? 0 : 3;
}

}  // namespace qelv
