// Writes the planes Image::load makes of a picture as a binary PPM (red, green, blue per
// pixel, top row first), so the Windows and Linux builds can be compared byte for byte.
//   image_dump <picture> <out.ppm>
#include <cstdio>

#include "qelv/image/Image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: image_dump <picture> <out.ppm>\n");
        return 2;
    }
    qelv::Image image;
    const int bytes = image.load(argv[1]);
    if (bytes < 0) {
        std::fprintf(stderr, "image_dump: cannot load %s\n", argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", image.getWidth(), image.getHeight());
    const int count = image.getWidth() * image.getHeight();
    for (int i = 0; i < count; ++i) {
        const unsigned char pixel[3] = {image.red()[i], image.green()[i], image.blue()[i]};
        std::fwrite(pixel, 1, 3, out);
    }
    const bool written = std::fclose(out) == 0;
    std::printf("%s: %d x %d, %d bytes\n", argv[1], image.getWidth(), image.getHeight(), bytes);
    return written ? 0 : 1;
}
