// Traces every region's outer boundary into shared contours and one surface per region.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

    // Progress is stored and the cancel flag read once per region.
    void run(StageSignals& signals);
};

}  // namespace qelv
