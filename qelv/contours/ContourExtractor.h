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

class ContourExtractor {
public:
    // Owns none of the three; the run appends surfaces and contours to them.
    ContourExtractor(const SegmentedImage& image, std::vector<std::unique_ptr<Surface>>& surfaces,
                     ContourList& contours);
    ~ContourExtractor();
    ContourExtractor(const ContourExtractor&) = delete;
    ContourExtractor& operator=(const ContourExtractor&) = delete;

    // Progress is stored and the cancel flag read once per region, and between blocks of
    // pixels while the first pixel of each region is looked for.
    void run(StageSignals& signals);

private:
    bool inRegion(std::int32_t px, std::int32_t py) const;
    bool isNode(GridPoint corner) const;
    void move();
    void traceRegion();
    void walkToNode();
    void traceStep();

    const SegmentedImage& image_;
    std::vector<std::unique_ptr<Surface>>& surfaces_;
    ContourList& contours_;
    const Label* labels_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t regionCount_;

    // Per region; corners in pixel-corner units (0..width, 0..height, y downward).
    std::unique_ptr<Surface> surface_;
    Contour contour_;  // the chain being built; copied into the list when new
    std::int64_t startPixel_ = 0;
    Label label_ = 0;
    GridPoint stopVertex_{0, 0};
    GridPoint vertex_{0, 0};
    GridPoint prev_{0, 0};
    std::uint8_t direction_ = 'd';
    std::uint8_t savedDirection_ = 'd';
};

}  // namespace qelv
