// The exported queries of a running or finished conversion, the cancel request and the
// six settings.
#include "qelv.h"

#include "qelv/interface/ConversionState.h"

using qelv::conversionState;
using qelv::logMessagef;

extern "C" {

QELV_API float QELV_CALL QELV_GetProgress(void) { return conversionState().signals.progress(); }

QELV_API int QELV_CALL QELV_GetStatus(void) { return conversionState().status.load(std::memory_order_relaxed); }

QELV_API int QELV_CALL QELV_GetGlobalProgress(void) {
    const auto& state = conversionState();
    const std::int32_t status = state.status.load(std::memory_order_relaxed);
    const double p = state.signals.progress();
    // Stage weights are single-precision constants; the sums are formed in double, so
    // 0.9f, slightly below nine tenths, makes the end of stage 4 read 89.
    double fraction = 0.0;
    switch (status) {
        case qelv::kStatusSegmentation: fraction = 0.1f * p; break;
        case qelv::kStatusSimplifying: fraction = 0.1f + (double{0.5f} - 0.1f) * p; break;
        case qelv::kStatusContours: fraction = 0.5f + (double{0.9f} - 0.5f) * p; break;
        case qelv::kStatusFitting: fraction = 0.9f + (double{1.0f} - 0.9f) * p; break;
        case qelv::kStatusFinished: fraction = 1.0f; break;
        default: fraction = 0.0; break;
    }
    return static_cast<int>(fraction * 100.0f);
}

QELV_API void QELV_CALL QELV_Cancel(void) {
    qelv::logMessage("WARNING", "!!! CANCEL !!!");
    conversionState().signals.requestCancel();
}

QELV_API void QELV_CALL QELV_SetLowColorThreshold(short value) {
    auto& state = conversionState();
    if (value != state.lowColorThreshold) state.settingsChanged = 1;
    state.lowColorThreshold = value;
    logMessagef("Info", "setting LowColorThreshold to %d", value);
}

QELV_API void QELV_CALL QELV_SetHiColorThreshold(short value) {
    auto& state = conversionState();
    if (value != state.hiColorThreshold) state.settingsChanged = 1;
    state.hiColorThreshold = value;
    logMessagef("Info", "setting HiColorThreshold to %d", value);
}

QELV_API void QELV_CALL QELV_SetMinimumArea(int value) {
    auto& state = conversionState();
    const double converted = value;
    if (converted != state.minimumArea) state.settingsChanged = 1;
    state.minimumArea = converted;
    logMessagef("Info", "setting MinimumArea to %d", value);
}

// The curve-fitting settings never force a new segmentation: every run fits again.
QELV_API void QELV_CALL QELV_SetAbsoluteCurveFit(double value) {
    conversionState().absCurveFit = value;
    logMessagef("Info", "setting AbsCurveFit to %f", value);
}

QELV_API void QELV_CALL QELV_SetRelativeCurveFit(double value) {
    conversionState().relCurveFit = value;
    logMessagef("Info", "setting RelCurveFit to %f", value);
}

QELV_API void QELV_CALL QELV_SetLinearSimplify(double value) {
    conversionState().linearSimplify = value;
    logMessagef("Info", "setting LinearSimplify to %f", value);
}

}  // extern "C"
