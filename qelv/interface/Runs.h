// The runs behind QELV_Segmentation, QELV_Vectorize and QELV_Free, and the export run:
// each takes the conversion state it works on.
#pragma once

#include <cstdint>

namespace qelv {

struct ConversionState;
class VectorImage;
struct WriterOptions;

std::int32_t runSegmentation(ConversionState& state);
std::int32_t runVectorize(ConversionState& state);
std::int32_t runFree(ConversionState& state);

// Writes the state's vector image to path with writeFile (true on success), in the
// classic files' layout (WriterOptions::classic()). Returns 0,
// or kStatusInputMissing when no complete conversion exists (nothing written), or
// kStatusOutputUnwritable when the writer failed; either failure is also the status.
using FileWriter = bool (*)(const VectorImage& image, const char* path, const WriterOptions& options);
std::int32_t runExport(ConversionState& state, const char* path, FileWriter writeFile);

}  // namespace qelv
