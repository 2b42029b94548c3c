// The mutation campaign's runner (tools/mutation-campaign.py): opens one picture file
// and prints what became of it, on one line.
//   picture_probe decoder <file>   the picture decoder in this very process, untrusted
//                                  formats included (how the decoders themselves fare)
//   picture_probe host <file>      QELV_Open, as a host process calls it (untrusted
//                                  formats go to the child process)
// Exit status 0 whatever the picture; a crash or a hang is the runner's finding.
#include <cstdio>
#include <cstring>

#include "qelv.h"
#include "qelv/image/PictureDecoder.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "decoder") != 0 && std::strcmp(argv[1], "host") != 0)) {
        std::fprintf(stderr, "usage: picture_probe decoder|host <file>\n");
        return 2;
    }
    if (std::strcmp(argv[1], "host") == 0) {
        const int result = QELV_Open(argv[2]);
        std::printf(result >= 0 ? "read %d bytes\n" : "refused (%d)\n", result);
        QELV_Free();
        return 0;
    }
    qelv::EncodedPicture input;
    input.path = argv[2];
    qelv::DecodeOptions options;
    options.isolateUntrusted = false;
    const qelv::DecodedPicture picture = qelv::decodePicture(input, options);
    if (picture.ok()) std::printf("read %d x %d\n", picture.width, picture.height);
    else std::printf("refused: %s\n", qelv::describeRefusal(argv[2], picture).c_str());
    return 0;
}
