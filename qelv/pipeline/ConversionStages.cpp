/*
 * Drives a conversion's four stages in two halves: segmentPicture turns a picture into a segmented
 * image, and vectorizePicture turns that into surfaces and a fitted vector image. Each half
 * announces a stage to the listener before the engine works on it and looks at the cancel flag
 * once the engine returns. The engines live for one call; results reach the caller through the
 * outcome or the references passed in.
 */
#include "qelv/pipeline/ConversionStages.h"

#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/core/StageSignals.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/tracelog/TraceLog.h"

namespace qelv {

SegmentationOutcome segmentPicture(const Image& image, const SegmentationSettings& settings, StageSignals& signals,
                                   StageListener& listener, TraceLog* trace) {
    // The outcome starts as Done, so each early return has to set end first.
    SegmentationOutcome outcome;
    // Read now because the listener may release the image when merging starts, while the sizes are
    // needed after that.
    const std::int32_t width = image.getWidth();
    const std::int32_t height = image.getHeight();
    listener.stageStarted(Stage::Growing);
    // The engine exists only for this call; its destruction closes the run's trace.
    auto segmenter = std::make_unique<Segmenter>(image, settings, trace);
    outcome.grownRegions = segmenter->segmentation(signals);
    // Cancel is tested first, so a run that was cancelled and also hit a limit reports Cancelled.
    if (signals.cancelled()) {
        outcome.end = SegmentationEnd::Cancelled;
        return outcome;
    }
    if (segmenter->reachedRegionLimit()) {
        outcome.end = SegmentationEnd::TooManyRegions;
        return outcome;
    }
    if (segmenter->overMemoryBudget()) {
        outcome.end = SegmentationEnd::OverMemoryBudget;
        outcome.neededBytes = segmenter->neededBytes();
        return outcome;
    }

    listener.stageStarted(Stage::Merging);  // from here on the image is not read
    outcome.regions = segmenter->simplify(signals);
    if (signals.cancelled()) {
        outcome.end = SegmentationEnd::Cancelled;
        return outcome;
    }
    if (segmenter->overMemoryBudget()) {
        outcome.end = SegmentationEnd::OverMemoryBudget;
        outcome.neededBytes = segmenter->neededBytes();
        return outcome;
    }
    // Sized by the regions left after merging, so this has to follow simplify.
    outcome.segmentedImage = std::make_unique<SegmentedImage>(width, height, outcome.regions);
    segmenter->getSegmentedImage(*outcome.segmentedImage);
    return outcome;
}

VectorizationEnd vectorizePicture(const SegmentedImage& segmented, std::vector<std::unique_ptr<Surface>>& surfaces,
                                  std::unique_ptr<ContourList>& contours, std::unique_ptr<VectorImage>& vectorImage,
                                  const FittingSettings& settings, StageSignals& signals, StageListener& listener,
                                  TraceLog* trace) {
    traceMessage(trace, "Info", "Contour extraction");
    contours = std::make_unique<ContourList>();
    listener.stageStarted(Stage::Contours);
    auto extractor = std::make_unique<ContourExtractor>(segmented, surfaces, *contours, settings.threads);
    extractor->run(signals);
    traceMessage(trace, "Info", "Delete contour extractor");
    // The extractor was given a reference to the contour list, so it ends before either reset of
    // that list.
    extractor.reset();
    if (signals.cancelled()) {
        contours.reset();
        return VectorizationEnd::Cancelled;
    }

    listener.stageStarted(Stage::Fitting);
    traceMessage(trace, "Info", "Creating vector image");
    vectorImage = std::make_unique<VectorImage>(surfaces, contours.get(), segmented.getWidth(), segmented.getHeight());
    vectorImage->fitCurves(settings.absCurveFit, settings.relCurveFit, settings.linearSimplify, signals,
                           settings.threads);
    // The vector image was given a raw pointer to this list, so the list is released only after
    // fitting, cancelled or not.
    contours.reset();
    return signals.cancelled() ? VectorizationEnd::Cancelled : VectorizationEnd::Done;
}

}  // namespace qelv
