#include "qelv/interface/ConversionState.h"

#include "qelv/contours/Contour.h"
#include "qelv/contours/Surface.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv {
namespace {

// Built while the library loads, in this order: the trace log (file truncated, banner
// written), then the conversion state with its empty surfaces array.
struct TraceLogFirst {
    TraceLogFirst() { processLog(); }
};
const TraceLogFirst traceLogFirst;
ConversionState processState;

}  // namespace

ConversionState::ConversionState() = default;
ConversionState::~ConversionState() = default;

ConversionState& conversionState() { return processState; }

void deleteSurfaces(ConversionState& state) {
    if (state.surfaces.empty()) return;
    logMessage("Info", "delete Surfaces");
    state.surfaces.clear();
}

}  // namespace qelv
