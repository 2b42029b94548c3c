// A look inside a Segmenter for its tests and its benchmark: the regions, the labels and
// the two steps of simplify run one at a time. Production code calls simplify.
#pragma once

#include <cstdint>
#include <vector>

#include "qelv/segmentation/Segmenter.h"

namespace qelv {

class SegmenterProbe {
public:
    explicit SegmenterProbe(Segmenter& segmenter) : s_(segmenter) {}

    std::int32_t regionCount() const { return s_.regionCount_; }
    std::uint64_t walkedNeighbors() const { return s_.walkedNeighbors_; }
    // Entry 0 is the placeholder; entry k holds label k.
    const std::vector<Region>& regions() const { return s_.regions_; }
    Label label(std::int32_t pixel) const {
        return s_.pixmarking_ ? s_.pixmarking_[pixel] : s_.handedOver_[pixel];
    }
    bool hasRegmarking() const { return s_.regmarking_ != nullptr; }
    Label regmarking(Label label) const { return s_.regmarking_[label]; }

    // The neighbour list of a region as the rules define it: live regions in order of
    // first contact, each once.
    std::vector<Label> neighbors(Label label) const { return s_.liveNeighbors(label); }

    void findConnections(StageSignals& signals) { s_.findConnections(signals); }
    // Creates Regmarking as simplify does, then runs the merge passes.
    void mergeRegions(StageSignals& signals) {
        s_.createRegmarking();
        s_.mergeRegions(signals);
    }

private:
    Segmenter& s_;
};

}  // namespace qelv
