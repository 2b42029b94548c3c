// Writes the large benchmark pictures from the real ones beside the repository: a detailed
// photo tiled to about 1, 4 and 16.8 megapixels, and a photo enlarged to 16.4 megapixels.
//   make_pictures SOURCE_DIR TARGET_DIR
// Pictures that exist already are kept, so the benchmark makes them once per folder.
#include <FreeImage.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

FIBITMAP* load24(const std::string& path) {
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFIFFromFilename(path.c_str()), path.c_str(), 0);
    if (loaded == nullptr) return nullptr;
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    return rgb;
}

bool save(FIBITMAP* picture, const fs::path& path) {
    const bool ok = FreeImage_Save(FIF_PNG, picture, path.string().c_str(), PNG_Z_BEST_SPEED) != 0;
    if (!ok) std::fprintf(stderr, "make_pictures: cannot write %s\n", path.string().c_str());
    return ok;
}

// The picture repeated `times` by `times`.
bool writeTiled(FIBITMAP* tile, int times, const fs::path& path) {
    if (fs::exists(path)) return true;
    const int w = static_cast<int>(FreeImage_GetWidth(tile));
    const int h = static_cast<int>(FreeImage_GetHeight(tile));
    FIBITMAP* tiled = FreeImage_Allocate(w * times, h * times, 24);
    for (int ty = 0; ty < times; ++ty)
        for (int tx = 0; tx < times; ++tx) FreeImage_Paste(tiled, tile, tx * w, ty * h, 256);
    const bool ok = save(tiled, path);
    FreeImage_Unload(tiled);
    return ok;
}

// The picture scaled by `factor` in both directions (bicubic).
bool writeEnlarged(FIBITMAP* picture, int factor, const fs::path& path) {
    if (fs::exists(path)) return true;
    FIBITMAP* large = FreeImage_Rescale(picture, static_cast<int>(FreeImage_GetWidth(picture)) * factor,
                                        static_cast<int>(FreeImage_GetHeight(picture)) * factor, FILTER_BICUBIC);
    const bool ok = large != nullptr && save(large, path);
    if (large != nullptr) FreeImage_Unload(large);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_pictures SOURCE_DIR TARGET_DIR\n");
        return 2;
    }
    const fs::path source = argv[1];
    const fs::path target = argv[2];
    fs::create_directories(target);
    FreeImage_Initialise();
    FIBITMAP* astronaut = load24((source / "photo_astronaut.png").string());
    FIBITMAP* ladybird = load24((source / "photo_ladybird.png").string());
    if (astronaut == nullptr || ladybird == nullptr) {
        std::fprintf(stderr, "make_pictures: photo_astronaut.png and photo_ladybird.png are needed in %s\n", argv[1]);
        return 1;
    }
    // 512 x 512 tiled 2, 4 and 8 times: 1.05, 4.19 and 16.8 megapixels.
    bool ok = writeTiled(astronaut, 2, target / "dense_1mp.png") && writeTiled(astronaut, 4, target / "dense_4mp.png") &&
              writeTiled(astronaut, 8, target / "dense_16mp.png") &&
              writeEnlarged(ladybird, 2, target / "ladybird_16mp.png");
    FreeImage_Unload(astronaut);
    FreeImage_Unload(ladybird);
    FreeImage_DeInitialise();
    return ok ? 0 : 1;
}
