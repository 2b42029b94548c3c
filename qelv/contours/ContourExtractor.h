// Traces every region's outer boundary into shared contours and one surface per region.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qelv/contours/Contour.h"
#include "qelv/segmentation/Label.h"

namespace qelv {

class ContourList;
class SegmentedImage;
class StageSignals;
class Surface;
struct TracedChains;

class ContourExtractor {
public:
    // Owns none of the three; the run appends surfaces and contours to them. Boundaries
    // are traced on `threads` threads (0: every core for a large picture, one for a small
    // one); the result, the progress values and the cancel points are those of one thread.
    ContourExtractor(const SegmentedImage& image, std::vector<std::unique_ptr<Surface>>& surfaces,
                     ContourList& contours, std::int32_t threads = 0);
    ~ContourExtractor();
    ContourExtractor(const ContourExtractor&) = delete;
    ContourExtractor& operator=(const ContourExtractor&) = delete;

    // Progress is stored and the cancel flag read once per region.
    void run(StageSignals& signals);

private:
    // Stores the traced chains of region `regionIndex` (the k-th region of `chains`) and
    // appends its surface; then the progress and the cancel check. False when cancelled.
    bool commitRegion(std::int32_t regionIndex, const TracedChains& chains, std::size_t k, StageSignals& signals);

    const SegmentedImage& image_;
    std::vector<std::unique_ptr<Surface>>& surfaces_;
    ContourList& contours_;
    const Label* labels_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t regionCount_;
    std::int32_t threads_;
    std::vector<std::int64_t> startPixels_;  // each region's first pixel, in region order
};

}  // namespace qelv
