// Writes every golden picture in every format into the folder given as the only
// argument. Run only through regenerate-golden.sh, and review the diff it shows.
#include <cstdio>
#include <fstream>
#include <string>

#include "ExportFixtures.h"
#include "WriterFormats.h"

int main(int argc, char** argv) {
    using namespace qelv::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <golden folder>\n", argv[0]);
        return 2;
    }
    for (const NamedPicture& named : goldenPictures()) {
        for (const WriterFormat& format : writerFormats()) {
            const std::string file = named.name + format.extension;
            TestPicture picture(named.make());
            // Binary, so the golden files hold line feeds on every system.
            std::ofstream out(std::string(argv[1]) + "/" + file, std::ios::binary | std::ios::trunc);
            if (!format.write(*picture.image, out, file.c_str(), qelv::WriterOptions::classic()) || !out.flush()) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                return 1;
            }
        }
    }
    return 0;
}
