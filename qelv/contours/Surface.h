// One filled area of the result: a region's colour and the contours, with their
// directions, that close its outer boundary clockwise (y downward).
#pragma once

#include <cstdint>
#include <vector>

namespace qelv {

class Surface {
public:
    explicit Surface(std::uint32_t color) : color_(color) {}

    // position is 1-based in the ContourList; forward is 1 when the surface runs the
    // stored contour from its first point to its last, 0 for the other way.
    void addContour(std::uint32_t position, std::uint8_t forward) {
        contourRefs_.push_back(position);
        forwardFlags_.push_back(forward);
    }
    std::int32_t contourCount() const { return static_cast<std::int32_t>(contourRefs_.size()); }
    std::uint32_t contourAt(std::int32_t k) const { return contourRefs_[k]; }
    std::uint8_t isForward(std::int32_t k) const { return forwardFlags_[k]; }
    std::uint32_t color() const { return color_; }

private:
    std::uint32_t color_;
    std::vector<std::uint32_t> contourRefs_;
    std::vector<std::uint8_t> forwardFlags_;
};

}  // namespace qelv
