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

class ContourExtractor {
public:
    // Owns none of the three; the run appends surfaces and contours to them.
    ContourExtractor(const SegmentedImage& image, std::vector<std::unique_ptr<Surface>>& surfaces,
                     ContourList& contours);
    ~ContourExtractor();
    ContourExtractor(const ContourExtractor&) = delete;
    ContourExtractor& operator=(const ContourExtractor&) = delete;

    // Progress is stored and the cancel flag read once per region.
    void run(StageSignals& signals);

private:
    bool inRegion(std::int32_t px, std::int32_t py) const;
    bool isNode(GridPoint corner) const;
    void move();
    void traceRegion();
    void walkToNode();
    void traceStep();
    void traceHoles();
    void traceHole(std::int64_t pixel, int side);
    bool facesTransparency(const Contour& contour) const;

    const SegmentedImage& image_;
    std::vector<std::unique_ptr<Surface>>& surfaces_;
    ContourList& contours_;
    const Label* labels_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t regionCount_;

    // Per region; corners in pixel-corner units (0..width, 0..height, y downward).
    std::unique_ptr<Surface> surface_;
    Surface* target_ = nullptr;  // the surface that traceStep adds references to
    Contour contour_;  // the chain being built; copied into the list when new
    std::int64_t startPixel_ = 0;
    Label label_ = 0;
    GridPoint stopVertex_{0, 0};
    GridPoint vertex_{0, 0};
    GridPoint prev_{0, 0};
    std::uint8_t direction_ = 'd';
    std::uint8_t savedDirection_ = 'd';

    // Set when the map holds transparent pixels. Every area is then written with its
    // holes, so each crack walked is marked: bit s of crackMarks_[p] for the crack
    // travelled in direction s (0 right, 1 down, 2 left, 3 up) with pixel p on the right.
    bool holes_ = false;
    std::vector<std::uint8_t> crackMarks_;
    std::vector<Surface*> surfaceOfLabel_;  // null: the label has no surface
};

}  // namespace qelv
