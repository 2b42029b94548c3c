/*
 * Holds the single conversion state of the process and translates its values into the settings
 * structures the engines take. The compile-time checks tie the internal codes to the public ones,
 * so a status can be returned to a caller without a lookup. Both settings functions only read the
 * state passed in, so later changes to it do not reach settings already built.
 */
#include "qelv/interface/ConversionState.h"

#include "qelv.h"
#include "qelv/contours/Contour.h"
#include "qelv/contours/Surface.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv {

// The internal names are the public codes: the interface hands them out unchanged.
static_assert(kStatusNone == QELV_STATUS_NONE);
static_assert(kStatusOpened == QELV_STATUS_OPENED);
static_assert(kStatusSegmentation == QELV_STATUS_SEGMENTATION);
static_assert(kStatusSimplifying == QELV_STATUS_SIMPLIFYING);
static_assert(kStatusContours == QELV_STATUS_CONTOURS);
static_assert(kStatusFitting == QELV_STATUS_FITTING);
static_assert(kStatusFinished == QELV_STATUS_FINISHED);
// Running out of memory is reported with this same public code by withoutAllocationFailure, so the
// code alone does not tell a caller which happened.
static_assert(kStatusTooManyRegions == QELV_ERROR_FAILED);
static_assert(kStatusCancelled == QELV_ERROR_CANCELLED);
static_assert(kStatusInputMissing == QELV_ERROR_INPUT_MISSING);
static_assert(kStatusOutputUnwritable == QELV_ERROR_OUTPUT_UNWRITABLE);
static_assert(kRegionLimit == QELV_REGION_LIMIT);

namespace {

// Built while the library loads, in this order: the trace log (file truncated, banner
// written), then the conversion state with its empty surfaces array.
struct TraceLogFirst {
    TraceLogFirst() { processLog(); }
};
// Objects in one source file are constructed in order of definition and destroyed in reverse, so
// this must stay above processState.
const TraceLogFirst traceLogFirst;
ConversionState processState;

}  // namespace

// Defaulted here, not in the header, because the unique_ptr members need the complete types to
// delete their objects.
ConversionState::ConversionState() = default;
ConversionState::~ConversionState() = default;

ConversionState& conversionState() { return processState; }

SegmentationSettings classicSegmentation(const ConversionState& state) {
    SegmentationSettings settings;
    settings.lowColorThreshold = state.lowColorThreshold;
    settings.hiColorThreshold = state.hiColorThreshold;
    // The cast drops the fraction: 10.9 becomes 10, and 0.9 becomes 0.
    settings.minimumArea = static_cast<std::int32_t>(state.minimumArea);
    settings.regionLimit = kRegionLimit;
    settings.memoryBudget = 0;
    return settings;
}

FittingSettings classicFitting(const ConversionState& state) {
    // The values are matched by position, so their order must follow the members of
    // FittingSettings.
    return FittingSettings{static_cast<float>(state.absCurveFit), static_cast<float>(state.relCurveFit),
                           static_cast<float>(state.linearSimplify)};
}

void deleteSurfaces(ConversionState& state) {
    // An empty array leaves no line in the log.
    if (state.surfaces.empty()) return;
    logMessage("Info", "delete Surfaces");
    state.surfaces.clear();
}

}  // namespace qelv
