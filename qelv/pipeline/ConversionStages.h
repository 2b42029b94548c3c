// The four stages of one conversion in their order, with what each hands to the next:
// the one orchestration that both the classic QELV_* runs and the reentrant converter
// drive, so that neither holds logic the other lacks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qelv/segmentation/Segmenter.h"

namespace qelv {

class ContourList;
class Image;
class SegmentedImage;
class StageSignals;
class Surface;
class TraceLog;
class VectorImage;

// 1-based, as the converter's progress callback reports them.
enum class Stage : std::int32_t { Growing = 1, Merging = 2, Contours = 3, Fitting = 4 };

// Told on the converting thread when a stage starts (before its first progress report).
class StageListener {
public:
    virtual void stageStarted(Stage stage) = 0;

protected:
    ~StageListener() = default;
};

// ===== stages 1 and 2: region growing and merging =====

enum class SegmentationEnd { Done, Cancelled, TooManyRegions, OverMemoryBudget };

struct SegmentationOutcome {
    SegmentationEnd end = SegmentationEnd::Done;
    std::int32_t grownRegions = 0;  // regions grown (also when stopped early)
    std::int32_t regions = 0;       // regions left after merging; 0 unless merging ran
    std::uint64_t neededBytes = 0;  // OverMemoryBudget: the estimated need
    std::unique_ptr<SegmentedImage> segmentedImage;  // Done only
};

// Grows and merges the regions of image. The image is read only while regions grow: a
// listener may release it when merging starts. The cancel flag is only read (the caller
// decides when a request is cleared). Brackets and messages go to trace (null: none).
SegmentationOutcome segmentPicture(const Image& image, const SegmentationSettings& settings, StageSignals& signals,
                                   StageListener& listener, TraceLog* trace);

// ===== stages 3 and 4: contours and curve fitting =====

struct FittingSettings {
    float absCurveFit = 0.0f;
    float relCurveFit = 0.25f;
    float linearSimplify = 0.5f;
    // Threads that trace the boundaries and fit the contours (see ContourExtractor and
    // VectorImage::fitCurves): 0 = every core, fewer on a small picture. The result, the
    // progress values and the cancel points are those of one thread whatever it is.
    // SegmentationSettings::threads is the same count for neighbour finding.
    std::int32_t threads = 0;
};

enum class VectorizationEnd { Done, Cancelled };

// Traces the regions of segmented into surfaces (appended to surfaces) and contours
// (held by contours while the run lasts, released before it returns), then fits them
// into a new vectorImage that refers to surfaces. The previous vectorImage must be gone
// already. A cancel during tracing leaves the surfaces made so far and no vectorImage;
// one during fitting leaves the incomplete vectorImage.
VectorizationEnd vectorizePicture(const SegmentedImage& segmented, std::vector<std::unique_ptr<Surface>>& surfaces,
                                  std::unique_ptr<ContourList>& contours, std::unique_ptr<VectorImage>& vectorImage,
                                  const FittingSettings& settings, StageSignals& signals, StageListener& listener,
                                  TraceLog* trace);

}  // namespace qelv
