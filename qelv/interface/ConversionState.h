// The process-wide conversion state that the exported QELV_* functions drive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "qelv/core/StageSignals.h"
#include "qelv/core/Status.h"
#include "qelv/pipeline/ConversionStages.h"
#include "qelv/tracelog/TraceLog.h"

namespace qelv {

class ContourList;
class Image;
class SegmentedImage;
class Surface;
class VectorImage;

struct ConversionState {
    ConversionState();
    ~ConversionState();

    std::unique_ptr<Image> image;
    std::unique_ptr<SegmentedImage> segmentedImage;
    std::vector<std::unique_ptr<Surface>> surfaces;
    std::unique_ptr<ContourList> contourList;  // exists only inside one QELV_Vectorize run
    std::unique_ptr<VectorImage> vectorImage;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t resultCount = 0;
    std::atomic<std::int32_t> status{kStatusNone};
    StageSignals signals;  // stage progress and cancel flag, shared with the polling thread
    std::uint8_t settingsChanged = 1;

    std::int16_t lowColorThreshold = 30;
    std::int16_t hiColorThreshold = 150;
    double minimumArea = 10.0;
    double absCurveFit = 0.0;
    double relCurveFit = 0.25;
    double linearSimplify = 0.5;

    void setStatus(std::int32_t value) { status.store(value, std::memory_order_relaxed); }
    // Sets the status "cancelled" and returns it, for a run that stops on a cancel.
    std::int32_t markCancelled() {
        setStatus(kStatusCancelled);
        return kStatusCancelled;
    }
};

// The one conversion state of the process, created when the library is loaded
// (after the trace log).
ConversionState& conversionState();

// Logs message at level "Info", then deletes the object and clears the pointer. Callers
// release the old object this way before creating its successor.
template <typename T>
void deleteLogged(std::unique_ptr<T>& owner, const char* message) {
    logMessage("Info", message);
    owner.reset();
}

// Logs "delete Surfaces" and empties the array when it holds any surface.
void deleteSurfaces(ConversionState& state);

// The classic runs publish each stage start as their status (2 growing, 3 merging,
// 4 contours, 5 fitting).
class ClassicStages final : public StageListener {
public:
    explicit ClassicStages(ConversionState& state) : state_(state) {}
    void stageStarted(Stage stage) override { state_.setStatus(static_cast<std::int32_t>(stage) + 1); }

private:
    ConversionState& state_;
};

// The settings of the classic runs: the state's values converted as the engines take
// them (the minimum area truncated toward zero, the fitting values to float), the
// region limit of qelv.h and no memory budget.
SegmentationSettings classicSegmentation(const ConversionState& state);
FittingSettings classicFitting(const ConversionState& state);

}  // namespace qelv
