// qelv-decode: decodes one picture of an untrusted format for the library, in a process
// of its own, and sends the pixels back on standard output (see ChildDecoder.h).
#include "qelv/image/freeimage/ChildDecoder.h"

int main(int argc, char** argv) { return qelv::runDecoderChild(argc, argv); }
