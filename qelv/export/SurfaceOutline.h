// The closed outline of one surface as the writers read it: colour, start point, and
// segments of one point (line) or three points (cubic curve).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelv {

// Pixel-corner units, x to the right, y downward (row 0 at y = 0).
struct OutlinePoint {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const OutlinePoint&, const OutlinePoint&) = default;
};

// Continues the path from the current point: one point is a line to it; three points
// are the first control point, the second control point and the end of a cubic. The
// points are held in place (a picture's outlines have millions of segments; one
// allocation each was a good part of the export).
class OutlineSegment {
public:
    static constexpr std::int32_t kMaxPoints = 3;
    // A fourth point is not kept.
    void appendPoint(float x, float y) {
        if (count_ < kMaxPoints) points_[count_++] = OutlinePoint{x, y};
    }
    std::int32_t pointCount() const { return count_; }
    OutlinePoint pointAt(std::int32_t j) const { return points_[static_cast<std::size_t>(j)]; }

private:
    std::array<OutlinePoint, kMaxPoints> points_{};
    std::int32_t count_ = 0;
};

// The path is closed: the last segment ends at the start point, which is not repeated.
class SurfaceOutline {
public:
    void setStart(float x, float y) { start_ = OutlinePoint{x, y}; }
    void setColor(std::uint32_t color) { color_ = color; }
    void appendSegment(const OutlineSegment& segment) { segments_.push_back(segment); }

    OutlinePoint startPoint() const { return start_; }
    // Packed colour: red in bits 0..7, green 8..15, blue 16..23.
    std::uint32_t color() const { return color_; }
    std::int32_t segmentCount() const { return static_cast<std::int32_t>(segments_.size()); }
    const OutlineSegment& segmentAt(std::int32_t k) const { return segments_[k]; }

private:
    std::vector<OutlineSegment> segments_;
    std::uint32_t color_ = 0;
    OutlinePoint start_;
};

}  // namespace qelv
