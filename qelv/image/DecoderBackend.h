// What each decoder backend implements behind PictureDecoder.h, once the common checks
// have chosen the format: decode, or read the header only.
#pragma once

#include "qelv/image/PictureDecoder.h"

namespace qelv::backend {

// The input has been found readable and its format chosen (one the backend decodes).
DecodedPicture decode(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format);
DecodedPicture readHeader(const EncodedPicture& input, const DecodeOptions& options, PictureFormat format);

}  // namespace qelv::backend
