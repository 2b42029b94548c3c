// Fuzz target: QELV_Open of a mutated picture file. The first byte chooses the file
// name's extension, the rest is written to that file. Every outcome must be -1 or the
// picture's byte count, with the conversion state left consistent.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzFormats.h"
#include "qelv.h"
#include "qelv/image/Image.h"
#include "qelv/image/PictureDecoder.h"
#include "qelv/interface/ConversionState.h"

namespace {

std::string workFolder;

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

// Pictures up to the library's limit of about 715 million pixels are legitimate, but a
// mutated header announcing one would make an execution take seconds and gigabytes; the
// refusal of larger ones is tested elsewhere. Files announcing more than a million
// pixels are therefore skipped, by the same header reading that Image::load does.
bool announcesSmallPicture(const std::string& path) {
    qelv::EncodedPicture input;
    input.path = path.c_str();
    qelv::DecodeOptions options;
    options.maxPixels = 1 << 20;
    return qelv::readPictureHeader(input, options).error != qelv::DecodeError::TooLarge;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qelv-fuzz-open.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    workFolder = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using qelv::fuzz::kOpenExtensions;
    const std::string path = workFolder + "/input." + kOpenExtensions[data[0] % qelv::fuzz::kOpenExtensionCount];
    writeFile(path, data + 1, size - 1);
    if (!announcesSmallPicture(path)) {
        std::remove(path.c_str());
        return -1;  // not added to the corpus
    }

    const int result = QELV_Open(path.c_str());
    const auto& state = qelv::conversionState();
    if (QELV_GetStatus() != QELV_STATUS_OPENED) std::abort();
    if (result < 0) {
        // A refused picture keeps nothing.
        if (result != -1 || state.image) std::abort();
    } else {
        const qelv::Image& image = *state.image;
        if (!image.hasPixels() || image.getWidth() <= 0 || image.getHeight() <= 0) std::abort();
        if (std::int64_t{image.getWidth()} * image.getHeight() * 3 != result) std::abort();
        if (state.width != image.getWidth() || state.height != image.getHeight()) std::abort();
        // Touch every plane byte so that a short plane shows up under the sanitizer.
        unsigned sum = 0;
        const std::size_t count = static_cast<std::size_t>(image.getWidth()) * image.getHeight();
        for (std::size_t i = 0; i < count; ++i) sum += image.red()[i] + image.green()[i] + image.blue()[i];
        if (sum > 765u * count) std::abort();
    }
    QELV_Free();
    std::remove(path.c_str());
    return 0;
}
