// The segmentation engine: grows 4-connected regions of similar colour, merges them into
// their nearest neighbours and renumbers the result into a SegmentedImage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qelv/core/Status.h"
#include "qelv/segmentation/LabelPairSet.h"
#include "qelv/segmentation/Region.h"

namespace qelv {

class Image;
class SegmentedImage;
class StageSignals;

class Segmenter {
public:
    // Thresholds act by their squares (a negative one like its magnitude); the minimum
    // area keeps its low 16 bits and is at least 1. The image must outlive the engine.
    Segmenter(const Image& image, std::int16_t lowColorThreshold, std::int16_t hiColorThreshold, std::int32_t minimumArea);
    ~Segmenter();
    Segmenter(const Segmenter&) = delete;
    Segmenter& operator=(const Segmenter&) = delete;

    // Region growing from seeds in raster order. Returns the number of regions grown;
    // kRegionLimit means the limit stopped it and later pixels keep label 0.
    std::int32_t segmentation(StageSignals& signals);
    // Neighbour finding and merge passes. Returns the number of surviving regions
    // (0 when cancelled while finding neighbours).
    std::int32_t simplify(StageSignals& signals);
    // Renumbers the labels 1..count in raster order into target, with packed colours.
    void getSegmentedImage(SegmentedImage& target);

private:
    friend class SegmenterProbe;  // tests and the benchmark look inside

    void growRegion(std::uint32_t seed);
    std::uint32_t pixelDistance(std::uint32_t p, std::uint32_t q) const;
    void findConnections(StageSignals& signals);
    void createRegmarking();
    void mergeRegions(StageSignals& signals);
    std::uint16_t nearestNeighbor(std::uint16_t region, std::uint32_t& distance);
    void absorb(std::uint16_t survivor, std::uint16_t absorbed);
    bool mayAbsorb(const Region& region, std::uint32_t distance) const;
    std::uint16_t resolve(const NeighborEntry& entry, std::int64_t& key);
    std::vector<NeighborEntry> resolvedNeighbors(std::uint16_t owner, const std::vector<NeighborEntry>& list);
    std::vector<std::uint16_t> liveNeighbors(std::uint16_t label);
    std::uint32_t nextStamp();

    // FIFO of pixel indices for one region's growth; it grows when a region's front
    // outruns it, so branched regions of any shape are grown completely.
    struct PixelQueue;

    const Image& image_;
    std::int32_t squaredLow_;
    std::int32_t squaredHigh_;
    std::uint16_t minimumArea_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t pixelCount_;
    std::int32_t regionCount_ = 0;
    std::unique_ptr<PixelQueue> queue_;  // exists only during segmentation
    std::unique_ptr<std::uint16_t[]> pixmarking_;
    std::vector<Region> regions_;  // entry 0 is a placeholder, entry k has label k
    // Absent until simplify: while merging, 0 for a live region and the absorbing
    // label for a dead one; afterwards each label's survivor; then the new numbers.
    std::unique_ptr<std::uint16_t[]> regmarking_;
    std::size_t regmarkingSize_ = 0;
    LabelPairSet touching_;  // while finding neighbours: the pairs already listed
    // While merging: each label's link towards the region that absorbed it (itself while
    // alive) and the time its links reached that region; keys and times share clock_,
    // lowClock_ counts down for entries placed in front of a list.
    std::vector<std::uint16_t> parent_;
    std::vector<std::int64_t> linkTime_;
    std::int64_t clock_ = 0;
    std::int64_t lowClock_ = 0;
    // Scratch marks: stamps_[k] == stamp_ marks label k as seen in the current walk.
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 0;
    // Neighbour-list entries resolved by absorptions, for the benchmark: the shorter of
    // the two lists is walked, so this stays proportional to the picture.
    std::uint64_t walkedNeighbors_ = 0;
};

}  // namespace qelv
