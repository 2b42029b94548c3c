// Linux side of the decoding comparison: writes one picture with FreeImage as BMP, TIFF,
// GIF with a transparent palette entry, palette PNG with transparency and ICO, so that
// the Windows build's WIC decoding can be compared with FreeImage's for each format.
// JPEG is left out: decoders differ in their inverse transforms.
//   make_formats <picture.png> <folder>
#include <FreeImage.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_formats <picture.png> <folder>\n");
        return 2;
    }
    const std::string folder = argv[2];
    FIBITMAP* source = FreeImage_Load(FIF_PNG, argv[1], 0);
    if (source == nullptr) return 1;
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(source);
    FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
    BYTE table[256];
    for (int i = 0; i < 256; ++i) table[i] = i == 3 ? 0 : 255;  // entry 3 transparent
    FreeImage_SetTransparencyTable(palette, table, 256);
    FIBITMAP* icon = FreeImage_Rescale(rgb, 32, 32, FILTER_BOX);
    FIBITMAP* icon32 = FreeImage_ConvertTo32Bits(icon);
    const bool saved = FreeImage_Save(FIF_BMP, rgb, (folder + "/picture.bmp").c_str(), 0) &&
                       FreeImage_Save(FIF_TIFF, rgb, (folder + "/picture.tif").c_str(), TIFF_NONE) &&
                       FreeImage_Save(FIF_GIF, palette, (folder + "/picture.gif").c_str(), 0) &&
                       FreeImage_Save(FIF_PNG, palette, (folder + "/palette.png").c_str(), 0) &&
                       FreeImage_Save(FIF_ICO, icon32, (folder + "/picture.ico").c_str(), 0);
    for (FIBITMAP* b : {source, rgb, palette, icon, icon32}) FreeImage_Unload(b);
    return saved ? 0 : 1;
}
