// Traces every region's outer boundary into shared contours and one surface per region;
// when the picture has transparent pixels, every region's holes as well.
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
    // Refers surface to the k-th loop of chains, storing each chain that is new.
    void storeChains(const TracedChains& chains, std::size_t k, Surface& surface);
    void traceHoles();
    bool facesTransparency(GridPoint first, GridPoint second) const;

    const SegmentedImage& image_;
    std::vector<std::unique_ptr<Surface>>& surfaces_;
    ContourList& contours_;
    const Label* labels_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t regionCount_;
    std::int32_t threads_;
    std::vector<std::int64_t> startPixels_;  // each region's first pixel, in region order

    // Set when the map holds transparent pixels. Every area is then written with its
    // holes, so each crack walked is marked: bit s of crackMarks_[p] for the crack
    // travelled in direction s (0 right, 1 down, 2 left, 3 up) with pixel p on the right.
    bool holes_ = false;
    std::vector<std::uint8_t> crackMarks_;
    std::vector<Surface*> surfaceOfLabel_;  // null: the label has no surface
};

}  // namespace qelv
