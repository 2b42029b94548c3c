// Decoding in a child process: the decoders of untrusted formats run in the small
// program qelv-decode (installed beside the library), which sends the pixels back over
// its standard output. A crash, a hang or a run past the memory limit ends the child
// and becomes a refusal.
#pragma once

#include "qelv/image/PictureDecoder.h"

namespace qelv {

// Runs the decode (or the header read) in a child; the same result as decoding here
// when the child behaves.
DecodedPicture decodeInChild(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format,
                             bool headerOnly);

// The child's side: the main function of qelv-decode. Returns its exit status.
int runDecoderChild(int argc, char** argv);

}  // namespace qelv
