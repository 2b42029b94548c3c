// QELV_Vectorize and QELV_Free: the whole conversion, and the release of its results.
#include "qelv.h"

#include "qelv/contours/Contour.h"
#include "qelv/contours/Surface.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/interface/AllocationGuard.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"
#include "qelv/pipeline/ConversionStages.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv {

std::int32_t runVectorize(ConversionState& state) {
    TraceBracket guard("QELV_Vectorize");
    state.signals.clearCancel();

    if (state.settingsChanged != 0) {
        const std::int32_t segmented = runSegmentation(state);
        if (state.signals.cancelled()) return state.markCancelled();
        if (segmented == kStatusTooManyRegions) {
            state.setStatus(kStatusTooManyRegions);
            return kStatusTooManyRegions;
        }
        // No picture: a segmented image still held belongs to a picture that has since
        // been replaced (a failed open or a refused import), so it must not be converted.
        if (segmented == kStatusInputMissing && state.segmentedImage)
            deleteLogged(state.segmentedImage, "Delete segmented image");
    }
    if (!state.segmentedImage) {
        state.setStatus(kStatusInputMissing);
        logMessage("Info", "Segmented Image is missing");
        return kStatusInputMissing;
    }

    if (state.vectorImage) deleteLogged(state.vectorImage, "delete VectorImage");
    deleteSurfaces(state);

    ClassicStages stages(state);
    const VectorizationEnd end = vectorizePicture(*state.segmentedImage, state.surfaces, state.contourList,
                                                  state.vectorImage, classicFitting(state), state.signals, stages,
                                                  &processLog());
    // After a cancel the surfaces traced so far, or the incomplete vector image, stay
    // until the next run or QELV_Free.
    if (end == VectorizationEnd::Cancelled) return state.markCancelled();

    state.setStatus(kStatusFinished);
    state.resultCount = static_cast<std::int32_t>(state.surfaces.size());
    return state.resultCount;
}

std::int32_t runFree(ConversionState& state) {
    TraceBracket guard("QELV_Free");
    if (state.image) deleteLogged(state.image, "delete Image");
    if (state.segmentedImage) deleteLogged(state.segmentedImage, "delete SegmentedImage");
    if (state.vectorImage) deleteLogged(state.vectorImage, "delete VectorImage");
    deleteSurfaces(state);
    return 0;
}

}  // namespace qelv

extern "C" {

QELV_API int QELV_CALL QELV_Vectorize(void) {
    return qelv::withoutAllocationFailure([] { return qelv::runVectorize(qelv::conversionState()); }, -1);
}

QELV_API int QELV_CALL QELV_Free(void) { return qelv::runFree(qelv::conversionState()); }

}  // extern "C"
