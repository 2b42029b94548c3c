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

// What the sealing underlay needs to know of a segment of an outline.
enum SegmentMark : std::uint8_t {
    kFacesTransparency = 1,  // lies along transparent pixels (no area's)
};

// One or more loops, each a start point and the segments that follow it. Loop 0 is the
// outer boundary, any further loop a hole (anticlockwise, so a nonzero fill leaves it
// empty). A loop's last segment ends at its start point, which is not repeated.
class SurfaceOutline {
public:
    void setStart(float x, float y) { loops_.front().start = OutlinePoint{x, y}; }
    void setColor(std::uint32_t color) { color_ = color; }
    // marks: SegmentMark bits.
    void appendSegment(const OutlineSegment& segment, std::uint8_t marks = 0) {
        if (marks != 0 || !marks_.empty()) {
            marks_.resize(segments_.size(), 0);
            marks_.push_back(marks);
        }
        segments_.push_back(segment);
    }
    // Starts another loop at (x, y); the segments appended from now on belong to it.
    void beginLoop(float x, float y) { loops_.push_back(Loop{OutlinePoint{x, y}, segmentCount()}); }

    OutlinePoint startPoint() const { return loops_.front().start; }
    // Packed colour: red in bits 0..7, green 8..15, blue 16..23.
    std::uint32_t color() const { return color_; }
    std::int32_t segmentCount() const { return static_cast<std::int32_t>(segments_.size()); }
    const OutlineSegment& segmentAt(std::int32_t k) const { return segments_[k]; }
    std::uint8_t marksAt(std::int32_t k) const {
        return marks_.empty() ? std::uint8_t{0} : marks_[static_cast<std::size_t>(k)];
    }
    bool facesTransparency(std::int32_t k) const { return (marksAt(k) & kFacesTransparency) != 0; }
    bool anyMarks() const { return !marks_.empty(); }

    std::int32_t loopCount() const { return static_cast<std::int32_t>(loops_.size()); }
    OutlinePoint loopStart(std::int32_t l) const { return loops_[static_cast<std::size_t>(l)].start; }
    // Segments firstSegment(l) .. endSegment(l) - 1 form loop l.
    std::int32_t firstSegment(std::int32_t l) const { return loops_[static_cast<std::size_t>(l)].first; }
    std::int32_t endSegment(std::int32_t l) const {
        return l + 1 < loopCount() ? firstSegment(l + 1) : segmentCount();
    }

private:
    struct Loop {
        OutlinePoint start;
        std::int32_t first = 0;
    };
    std::vector<OutlineSegment> segments_;
    std::vector<std::uint8_t> marks_;  // empty while no segment is marked
    std::vector<Loop> loops_ = std::vector<Loop>(1);
    std::uint32_t color_ = 0;
};

}  // namespace qelv
