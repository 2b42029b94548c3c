#include "PictureSize.h"

#include <FreeImage.h>

#include <cstdint>

#include "PictureConversion.h"

namespace qelv::cli {

std::optional<std::pair<int, int>> readPictureSize(const std::string& path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    if (format == FIF_UNKNOWN) return std::nullopt;
    // Header only where the format allows it; the library has decoded the file already,
    // so a full decode here is only the fallback.
    const int flags = FreeImage_FIFSupportsNoPixels(format) ? FIF_LOAD_NOPIXELS : 0;
    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), flags);
    if (bitmap == nullptr) return std::nullopt;
    const std::pair<int, int> size{static_cast<int>(FreeImage_GetWidth(bitmap)), static_cast<int>(FreeImage_GetHeight(bitmap))};
    FreeImage_Unload(bitmap);
    return size;
}

void addPictureSize(PictureReport& report) {
    if (!report.pixels) return;
    const auto size = readPictureSize(report.input);
    if (!size || std::int64_t{size->first} * size->second != *report.pixels) return;
    report.width = size->first;
    report.height = size->second;
}

}  // namespace qelv::cli
