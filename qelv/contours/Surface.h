// One filled area of the result: a region's colour and the contours, with their
// directions, that close its outer boundary clockwise (y downward), and, when the
// picture has transparent pixels, its holes as further loops.
#pragma once

#include <cstdint>
#include <vector>

namespace qelv {

class Surface {
public:
    explicit Surface(std::uint32_t color) : color_(color) {}

    // position is 1-based in the ContourList; forward is 1 when the surface runs the
    // stored contour from its first point to its last, 0 for the other way.
    // facesTransparency: the pixels across the contour are transparent (no area's).
    void addContour(std::uint32_t position, std::uint8_t forward, bool facesTransparency = false) {
        if (facesTransparency || !transparentFlags_.empty()) {
            transparentFlags_.resize(contourRefs_.size(), 0);
            transparentFlags_.push_back(facesTransparency ? 1 : 0);
        }
        contourRefs_.push_back(position);
        forwardFlags_.push_back(forward);
    }
    std::int32_t contourCount() const { return static_cast<std::int32_t>(contourRefs_.size()); }
    std::uint32_t contourAt(std::int32_t k) const { return contourRefs_[k]; }
    std::uint8_t isForward(std::int32_t k) const { return forwardFlags_[k]; }
    bool facesTransparency(std::int32_t k) const {
        return !transparentFlags_.empty() && transparentFlags_[static_cast<std::size_t>(k)] != 0;
    }
    std::uint32_t color() const { return color_; }

    // Loops: loop 0 (the outer boundary) starts at reference 0; each hole begins a new
    // loop at the next reference added, running anticlockwise (the area on the right of
    // travel again), so a nonzero fill leaves it empty.
    void beginHole() { holeStarts_.push_back(contourCount()); }
    std::int32_t loopCount() const { return 1 + static_cast<std::int32_t>(holeStarts_.size()); }
    // First reference of loop l; loop l ends where loop l + 1 begins (or at the end).
    std::int32_t loopBegin(std::int32_t l) const { return l == 0 ? 0 : holeStarts_[static_cast<std::size_t>(l - 1)]; }
    std::int32_t loopEnd(std::int32_t l) const { return l + 1 < loopCount() ? loopBegin(l + 1) : contourCount(); }

private:
    std::uint32_t color_;
    std::vector<std::uint32_t> contourRefs_;
    std::vector<std::uint8_t> forwardFlags_;
    std::vector<std::uint8_t> transparentFlags_;  // empty while no reference faces transparency
    std::vector<std::int32_t> holeStarts_;
};

}  // namespace qelv
