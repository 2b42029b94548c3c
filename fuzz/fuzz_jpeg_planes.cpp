// Fuzz target: the JPEG fast path against the picture decoder. Wherever the fast path
// gives planes, the decoder must read the file too, to the same pixels and turned the same
// way: what the path accepts and gives stays the decoder's decision.
//   [0] bit 0: the EXIF orientation is applied (as the reentrant interface reads files);
//   the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "qelv/image/Image.h"
#include "qelv/image/jpeg/JpegPlanes.h"

namespace {

std::string workFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qelv-fuzz-jpeg.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    workFolder = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const bool applyOrientation = (data[0] & 1) != 0;
    const std::string path = workFolder + "/input.jpg";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data + 1, 1, size - 1, out) != size - 1) std::abort();
    std::fclose(out);

    // Pictures of up to a million pixels: a mutated header may announce billions.
    constexpr std::int64_t kMaxPixels = 1 << 20;
    qelv::PlanesWatch watch;
    const std::optional<qelv::ColourPlanes> planes = qelv::decodeJpegPlanes(path.c_str(), kMaxPixels, applyOrientation, watch);
    if (planes) {
        qelv::LoadOptions options;
        options.formatChoice = qelv::FormatChoice::ByContent;
        options.applyOrientation = applyOrientation;
        options.maxPixels = kMaxPixels;
        qelv::EncodedPicture input;
        input.path = path.c_str();
        qelv::Image decoded;
        if (decoded.load(input, options) < 0) {
            std::fprintf(stderr, "the fast path decoded a file that the decoder refuses: %s\n", decoded.refusal().c_str());
            std::abort();
        }
        const std::size_t count = static_cast<std::size_t>(planes->width) * static_cast<std::size_t>(planes->height);
        if (decoded.getWidth() != planes->width || decoded.getHeight() != planes->height ||
            std::memcmp(decoded.red(), planes->red.get(), count) != 0 ||
            std::memcmp(decoded.green(), planes->green.get(), count) != 0 ||
            std::memcmp(decoded.blue(), planes->blue.get(), count) != 0) {
            std::fprintf(stderr, "the fast path and the decoder give different pixels\n");
            std::abort();
        }
    }
    std::remove(path.c_str());
    return 0;
}
