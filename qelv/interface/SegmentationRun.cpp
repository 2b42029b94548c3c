// QELV_Segmentation: region growing and merging of the current picture into the
// conversion state's segmented image.
#include "qelv.h"

#include "qelv/image/Image.h"
#include "qelv/interface/AllocationGuard.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/segmentation/Segmenter.h"

namespace qelv {

std::int32_t runSegmentation(ConversionState& state) {
    TraceBracket guard("QELV_Segmentation");
    if (!state.image) {
        state.setStatus(kStatusInputMissing);  // an older segmented image stays
        return kStatusInputMissing;
    }
    if (state.segmentedImage) deleteLogged(state.segmentedImage, "Delete segmented image");

    state.signals.clearCancel();
    state.setStatus(kStatusSegmentation);
    // The minimum area is held as a double and reaches the engine truncated toward zero.
    auto segmenter = std::make_unique<Segmenter>(*state.image, state.lowColorThreshold, state.hiColorThreshold,
                                                 static_cast<std::int32_t>(state.minimumArea));
    const std::int32_t grown = segmenter->segmentation(state.signals);
    state.resultCount = grown;
    if (state.signals.cancelled()) {
        segmenter.reset();
        return state.markCancelled();
    }
    if (grown >= kRegionLimit) {
        // Refused; the status reads "cancelled" while the result says "too many regions".
        segmenter.reset();
        state.setStatus(kStatusCancelled);
        return kStatusTooManyRegions;
    }

    state.setStatus(kStatusSimplifying);
    state.resultCount = segmenter->simplify(state.signals);
    if (state.signals.cancelled()) {
        segmenter.reset();
        return state.markCancelled();
    }
    state.segmentedImage = std::make_unique<SegmentedImage>(state.width, state.height, state.resultCount);
    segmenter->getSegmentedImage(*state.segmentedImage);
    segmenter.reset();
    state.settingsChanged = 0;
    return state.resultCount;
}

}  // namespace qelv

// Exported only as "?QELV_Segmentation@@YGHXZ": the linker maps that name to this entry.
extern "C" QELV_API int QELV_CALL qelvSegmentationEntry(void) {
    return qelv::withoutAllocationFailure([] { return qelv::runSegmentation(qelv::conversionState()); }, -1);
}
