// QELV_Segmentation: region growing and merging of the current picture into the
// conversion state's segmented image.
#include "qelv.h"

#include "qelv/image/Image.h"
#include "qelv/interface/AllocationGuard.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"
#include "qelv/pipeline/ConversionStages.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv {

static_assert(kRegionLimit == QELV_REGION_LIMIT);
static_assert(static_cast<std::int32_t>(Stage::Growing) + 1 == QELV_STATUS_SEGMENTATION &&
              static_cast<std::int32_t>(Stage::Merging) + 1 == QELV_STATUS_SIMPLIFYING &&
              static_cast<std::int32_t>(Stage::Contours) + 1 == QELV_STATUS_CONTOURS &&
              static_cast<std::int32_t>(Stage::Fitting) + 1 == QELV_STATUS_FITTING);

std::int32_t runSegmentation(ConversionState& state) {
    TraceBracket guard("QELV_Segmentation");
    if (!state.image) {
        state.setStatus(kStatusInputMissing);  // an older segmented image stays
        return kStatusInputMissing;
    }
    if (state.segmentedImage) deleteLogged(state.segmentedImage, "Delete segmented image");

    state.signals.clearCancel();
    ClassicStages stages(state);
    SegmentationOutcome outcome =
        segmentPicture(*state.image, classicSegmentation(state), state.signals, stages, &processLog());
    state.resultCount = outcome.end == SegmentationEnd::Done ? outcome.regions : outcome.grownRegions;
    switch (outcome.end) {
        case SegmentationEnd::Done: break;
        case SegmentationEnd::TooManyRegions:
            // Refused; the status reads "cancelled" while the result says "too many regions".
            state.setStatus(kStatusCancelled);
            return kStatusTooManyRegions;
        case SegmentationEnd::Cancelled:
        case SegmentationEnd::OverMemoryBudget:  // the classic run sets no budget
            return state.markCancelled();
    }
    state.segmentedImage = std::move(outcome.segmentedImage);
    state.settingsChanged = 0;
    return state.resultCount;
}

}  // namespace qelv

// Exported only as "?QELV_Segmentation@@YGHXZ": the linker maps that name to this entry.
extern "C" QELV_API int QELV_CALL qelvSegmentationEntry(void) {
    return qelv::withoutAllocationFailure([] { return qelv::runSegmentation(qelv::conversionState()); }, -1);
}
