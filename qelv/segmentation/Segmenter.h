// The segmentation engine: grows 4-connected regions of similar colour, merges them into
// their nearest neighbours and renumbers the result into a SegmentedImage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qelv/segmentation/Label.h"
#include "qelv/segmentation/LabelPairSet.h"
#include "qelv/segmentation/NeighborPool.h"
#include "qelv/segmentation/Region.h"

namespace qelv {

class Image;
class SegmentedImage;
class StageSignals;
class TraceLog;

// What one segmentation run is asked to do.
struct SegmentationSettings {
    // Thresholds act by their squares (a negative one like its magnitude); the minimum
    // area keeps its low 16 bits and is at least 1.
    std::int16_t lowColorThreshold = 30;
    std::int16_t hiColorThreshold = 150;
    std::int32_t minimumArea = 10;
    // Growing stops once this many regions exist; 0 means no limit.
    std::int64_t regionLimit = 0;
    // Bytes that the whole conversion may need (see ConversionMemory.h); growing and
    // neighbour finding stop as soon as the counts reached prove that more is needed.
    // 0 means no budget.
    std::uint64_t memoryBudget = 0;
    // Pixels whose alpha (when the image has an alpha plane) is below this are
    // transparent: they keep kTransparentLabel and belong to no region. 0: none are.
    std::int32_t alphaThreshold = 0;
    // Threads that find the neighbours (0 = every core for a large picture, one for a
    // small one); the result is that of one thread whatever it is. The conversion passes
    // the count its fitting uses.
    std::int32_t threads = 0;
};

class Segmenter {
public:
    // The image must outlive the engine. The brackets and messages of the run go to
    // trace; null writes none.
    Segmenter(const Image& image, const SegmentationSettings& settings, TraceLog* trace);
    ~Segmenter();
    Segmenter(const Segmenter&) = delete;
    Segmenter& operator=(const Segmenter&) = delete;

    // Region growing from seeds in raster order. Returns the number of regions grown;
    // when the region limit or the memory budget stopped it, later pixels keep label 0.
    std::int32_t segmentation(StageSignals& signals);
    // Neighbour finding and merge passes. Returns the number of surviving regions
    // (0 when cancelled or over the memory budget while finding neighbours).
    std::int32_t simplify(StageSignals& signals);
    // Renumbers the labels 1..count in raster order into target, with packed colours.
    // The engine's label array moves into a target of the picture's size (the engine
    // then only reads it, and target must outlive such reads). With signals, a cancel
    // stops the pass: false, and target gets no labels (the engine's are then spoilt).
    bool getSegmentedImage(SegmentedImage& target, const StageSignals* signals = nullptr);

    // True when growing stopped at the region limit.
    bool reachedRegionLimit() const;
    // True when growing or neighbour finding stopped because the conversion would need
    // more than the memory budget; neededBytes() then estimates what it would need.
    bool overMemoryBudget() const { return neededBytes_ != 0; }
    std::uint64_t neededBytes() const { return neededBytes_; }

private:
    friend class SegmenterProbe;  // tests and the benchmark look inside

    // Stops early, leaving the region part grown, when signals asks for a cancel.
    void growRegion(std::uint32_t seed, const StageSignals& signals);
    // Checks the budget with the regions grown and the neighbour entries listed so far;
    // reached pixels (in raster order) have been covered by the count still growing
    // (regions while growing, else entries). False, with neededBytes_ set, when over.
    bool withinBudget(std::uint64_t reached, std::uint64_t neighborEntries, bool growing);
    std::uint32_t pixelDistance(std::uint32_t p, std::uint32_t q) const;
    void findConnections(StageSignals& signals);
    void createRegmarking();
    void mergeRegions(StageSignals& signals);
    Label nearestNeighbor(Label region, std::uint32_t& distance);
    void absorb(Label survivor, Label absorbed);
    bool mayAbsorb(const Region& region, std::uint32_t distance) const;
    // The live region an entry stands for and its effective key: inline for an entry
    // naming a live region, the common case.
    Label resolve(const NeighborEntry& entry, std::int64_t& key) {
        const Label label = entry.label;
        if (parent_[label] == label) {
            key = entry.key;
            return label;
        }
        return resolveLinks(label, key);
    }
    Label resolveLinks(Label label, std::int64_t& key);
    // The result lives in resolved_ until the next call.
    const std::vector<NeighborEntry>& resolvedNeighbors(Label owner, const NeighborList& list);
    // Makes room in list for `entries` entries in all (it keeps its contents).
    void reserveList(NeighborList& list, std::uint32_t entries);
    std::vector<Label> liveNeighbors(Label label);
    std::uint32_t nextStamp();


    const Image& image_;
    TraceLog* trace_;
    std::int64_t regionLimit_;
    std::uint64_t memoryBudget_;
    std::int32_t alphaThreshold_;
    std::int32_t threads_;
    std::uint64_t neededBytes_ = 0;
    std::int32_t squaredLow_;
    std::int32_t squaredHigh_;
    std::uint16_t minimumArea_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t pixelCount_;
    std::int32_t regionCount_ = 0;
    // While growing: filled runs whose neighbouring row is still to be scanned (see
    // growRegion): run [left, right] of row y, the row to scan is y + dy (dy = -1 or 1).
    struct GrowSpan {
        std::int32_t y;
        std::int32_t left;
        std::int32_t right;
        std::int32_t dy;
    };
    std::vector<GrowSpan> spans_;
    std::unique_ptr<Label[]> pixmarking_;
    const Label* handedOver_ = nullptr;  // pixmarking_ once it belongs to a SegmentedImage
    std::vector<Region> regions_;  // entry 0 is a placeholder, entry k has label k
    // From neighbour finding on: entry k lists the neighbours of label k, in pool_.
    std::vector<NeighborList> lists_;
    NeighborPool pool_;
    // Absent until simplify: while merging, 0 for a live region and the absorbing
    // label for a dead one; afterwards each label's survivor; then the new numbers.
    std::unique_ptr<Label[]> regmarking_;
    std::size_t regmarkingSize_ = 0;
    LabelPairSet touching_;  // while finding neighbours: the pairs already listed
    // While merging: each label's link towards the region that absorbed it (itself while
    // alive) and the time its links reached that region; keys and times share clock_,
    // lowClock_ counts down for entries placed in front of a list.
    std::vector<Label> parent_;
    std::vector<std::int64_t> linkTime_;
    std::int64_t clock_ = 0;
    std::int64_t lowClock_ = 0;
    // Scratch marks: stamps_[k] == stamp_ marks label k as seen in the current walk.
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 0;
    std::vector<NeighborEntry> resolved_;  // scratch of resolvedNeighbors: no allocation per merge
    // Neighbour-list entries resolved by absorptions, for the benchmark: the shorter of
    // the two lists is walked, so this stays proportional to the picture.
    std::uint64_t walkedNeighbors_ = 0;
};

}  // namespace qelv
