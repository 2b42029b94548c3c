// The checks every decode starts with, whatever the backend: the file can be read, its
// content is a picture of a format that is read, and which decoder gets it.
#include "qelv/image/PictureDecoder.h"

#include <cstdio>
#include <new>
#include <vector>

#include "qelv/image/DecoderBackend.h"
#include "qelv/image/DecoderSupport.h"
#include "qelv/platform/FileStatus.h"

namespace qelv {
namespace {

using decoder::refusal;

// Enough for every signature formatFromContent looks for.
constexpr std::size_t kSniffSize = 4096;

// The input's first bytes, or the refusal of a file that cannot be read.
DecodedPicture firstBytes(const EncodedPicture& input, std::vector<std::uint8_t>& bytes) {
    // A path takes precedence: the bytes in memory are looked at only when there is none.
    if (input.path == nullptr) {
        if (input.bytes == nullptr) return refusal(DecodeError::Unopenable, "no picture was given");
        if (input.size == 0) return refusal(DecodeError::Empty, "it is empty (0 bytes)");
        bytes.assign(input.bytes, input.bytes + (input.size < kSniffSize ? input.size : kSniffSize));
        // An empty result without an error tells run to go on; the sniffed bytes travel back
        // through the reference parameter.
        return {};
    }
    // The status is asked for before opening, so that a folder, a missing file and a denied
    // permission each get their own error; a failed fopen alone would give one vague reason for
    // them all.
    const platform::FileStatus status = platform::examineFile(input.path);
    switch (status.kind) {
        case platform::FileStatus::Readable: break;
        case platform::FileStatus::NotFound: return refusal(DecodeError::NotFound, "no such file");
        case platform::FileStatus::IsFolder: return refusal(DecodeError::IsFolder, "it is a folder, not a picture file");
        case platform::FileStatus::PermissionDenied:
            return refusal(DecodeError::PermissionDenied, "permission to read it is denied");
        case platform::FileStatus::Empty: return refusal(DecodeError::Empty, "it is empty (0 bytes)");
        case platform::FileStatus::OtherError:
            return refusal(DecodeError::Unopenable, "it cannot be read (" + status.systemText + ")");
    }
    std::FILE* file = std::fopen(input.path, "rb");
    if (file == nullptr) return refusal(DecodeError::Unopenable, "it cannot be opened");
    bytes.resize(kSniffSize);
    // Shrinks the buffer to what was read, so that a 10-byte file leaves 10 bytes and the
    // signature search never sees the zeros of the padding.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    // The read can give nothing even after a Readable status, for instance when the file was
    // emptied in between. Past this point there is at least one byte.
    if (bytes.empty()) return refusal(DecodeError::Empty, "it is empty (0 bytes)");
    return {};
}

// The format to decode with, or the refusal of content that no decoder here reads.
DecodedPicture chooseFormat(const EncodedPicture& input, const DecodeOptions& options,
                            const std::vector<std::uint8_t>& bytes) {
    // The content is examined in both modes: by name it only words the refusal, by content it
    // picks the format.
    const ContentKind content = formatFromContent(bytes.data(), bytes.size());
    // A given name overrides the path for the extension. For bytes in memory without a name both
    // are null.
    const char* name = input.name != nullptr ? input.name : input.path;
    const PictureFormat byName = formatFromName(name);
    PictureFormat format = PictureFormat::Unknown;
    if (options.formatChoice == FormatChoice::ByName) {
        format = byName;
        if (format == PictureFormat::Unknown) {
            // A known signature does not rescue an unknown extension here. A JPEG under such a
            // name is still refused, but the reason and the format of the refusal say that it is a
            // JPEG.
            if (content.format != PictureFormat::Unknown)
                return refusal(DecodeError::NotAPicture,
                               std::string("its name has no extension of a picture format that is read (the content is ") +
                                   formatName(content.format) + ")",
                               content.format);
            if (content.other != nullptr) return refusal(DecodeError::NotAPicture, std::string("it is ") + content.other);
            return refusal(DecodeError::NotAPicture, "its name has no extension of a picture format that is read");
        }
    } else {
        // The content decides; the name only for the formats without a signature.
        format = content.format;
        // Content recognised as something else is refused before the name is considered, so a
        // picture extension cannot send such a file to the backend.
        if (format == PictureFormat::Unknown && content.other != nullptr)
            return refusal(DecodeError::NotAPicture, std::string("it is not a picture: it is ") + content.other);
        if (format == PictureFormat::Unknown) format = byName;
        if (format == PictureFormat::Unknown)
            return refusal(DecodeError::NotAPicture, "it is not a picture in any format that is read");
    }
    // Tested before decodesFormat so that the reason can mention the samples; the error is
    // FormatNotRead either way.
    if (holdsFloatPixels(format))
        return refusal(DecodeError::FormatNotRead,
                       "it is " + withArticle(format) +
                           " picture of floating-point samples; only pictures of 8 or 16-bit samples are read",
                       format);
    if (!decodesFormat(format))
        return refusal(DecodeError::FormatNotRead,
                       "it is " + withArticle(format) + " picture, a format that is not read here", format);
    // On success only the format is filled in; run passes it to the backend operation and drops
    // the rest.
    DecodedPicture chosen;
    chosen.format = format;
    return chosen;
}

// A decoder chosen by the file's name that could not read it: what the content is
// instead, when the first bytes tell.
void explainByContent(DecodedPicture& refused, PictureFormat format, const std::vector<std::uint8_t>& bytes) {
    const ContentKind content = formatFromContent(bytes.data(), bytes.size());
    if (content.other != nullptr) {
        refused.reason = std::string("it is ") + content.other + ", not " + withArticle(format) + " picture";
    } else if (content.format != PictureFormat::Unknown && content.format != format) {
        refused.reason = "its name says " + withArticle(format) + " picture, but its content is " +
                         withArticle(content.format) + " picture";
    }
}

// The common checks, then the backend's operation.
template <class Operation>
DecodedPicture run(const EncodedPicture& input, const DecodeOptions& options, Operation operation) {
    try {
        std::vector<std::uint8_t> bytes;
        DecodedPicture refused = firstBytes(input, bytes);
        if (!refused.ok()) return refused;
        DecodedPicture chosen = chooseFormat(input, options, bytes);
        if (!chosen.ok()) return chosen;
        DecodedPicture result = operation(chosen.format);
        // By content the format normally came from these same bytes, so a second look would
        // explain nothing; only a choice by name can disagree with them.
        if (result.error == DecodeError::Damaged && options.formatChoice == FormatChoice::ByName)
            explainByContent(result, chosen.format, bytes);
        return result;
    } catch (const std::bad_alloc&) {
        // Covers the checks, the building of reason texts and the backend alike, so running out of
        // memory in any of them becomes a refusal. Other exceptions pass through to the caller.
        return refusal(DecodeError::OutOfMemory, "there is not enough memory to decode it");
    }
}

}  // namespace

// The lambda may capture by reference because run calls it before returning.
DecodedPicture decodePicture(const EncodedPicture& input, const DecodeOptions& options) {
    return run(input, options, [&](PictureFormat format) { return backend::decode(input, options, format); });
}

// Goes through the same checks as decodePicture, so unreadable or unsupported input is refused in
// the same words.
DecodedPicture readPictureHeader(const EncodedPicture& input, const DecodeOptions& options) {
    return run(input, options, [&](PictureFormat format) { return backend::readHeader(input, options, format); });
}

std::string describeRefusal(const char* name, const DecodedPicture& refused) {
    std::string text = name != nullptr ? name : "(picture in memory)";
    text += ": ";
    text += refused.reason.empty() ? std::string("cannot be read") : refused.reason;
    return text;
}

}  // namespace qelv
