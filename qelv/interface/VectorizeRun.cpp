// QELV_Vectorize and QELV_Free: the whole conversion, and the release of its results.
#include "qelv.h"

#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/interface/AllocationGuard.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"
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

    logMessage("Info", "Contour extraction");
    state.contourList = std::make_unique<ContourList>();
    state.setStatus(kStatusContours);
    auto extractor = std::make_unique<ContourExtractor>(*state.segmentedImage, state.surfaces, *state.contourList);
    extractor->run(state.signals);
    deleteLogged(extractor, "Delete contour extractor");
    if (state.signals.cancelled()) {
        // The surfaces traced so far stay until the next run or QELV_Free.
        state.contourList.reset();
        return state.markCancelled();
    }

    state.setStatus(kStatusFitting);
    logMessage("Info", "Creating vector image");
    // The vector image is the state's before fitting starts, so a cancelled fitting
    // leaves it (incomplete) for the next run or QELV_Free to delete.
    state.vectorImage = std::make_unique<VectorImage>(state.surfaces, state.contourList.get(), state.width, state.height);
    state.vectorImage->fitCurves(static_cast<float>(state.absCurveFit), static_cast<float>(state.relCurveFit),
                                 static_cast<float>(state.linearSimplify), state.signals);
    state.contourList.reset();
    if (state.signals.cancelled()) return state.markCancelled();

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
