// Boundary chains on the pixel-corner grid and the list that stores each chain once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qelv {

// A pixel corner: 0 <= x <= width, 0 <= y <= height, y downward.
struct GridPoint {
    std::int32_t x;
    std::int32_t y;
    friend bool operator==(const GridPoint&, const GridPoint&) = default;
};

// A chain of corners between two nodes; consecutive points differ by one crack.
class Contour {
public:
    Contour() { points_.reserve(50); }
    // A chain of exactly these points.
    Contour(const GridPoint* points, std::size_t count) : points_(points, points + count) {}

    void append(GridPoint point) { points_.push_back(point); }
    std::int32_t pointCount() const { return static_cast<std::int32_t>(points_.size()); }
    const GridPoint& pointAt(std::int32_t k) const { return points_[k]; }
    const GridPoint& first() const { return points_.front(); }
    const GridPoint& second() const { return points_[1]; }
    const GridPoint& last() const { return points_.back(); }
    const GridPoint& beforeLast() const { return points_[points_.size() - 2]; }
    // Empties the chain but keeps its room, so one contour can be reused as a buffer.
    void clear() { points_.clear(); }

    // Writes point k's x into xs[k] and y into ys[k]; returns the point count.
    std::int32_t copyPoints(std::int32_t* xs, std::int32_t* ys) const;

private:
    std::vector<GridPoint> points_;
};

// Every contour of one extraction run, each stored once. Surfaces name a contour by
// its 1-based position; at() takes the 0-based index.
class ContourList {
public:
    ContourList();
    ~ContourList();
    ContourList(const ContourList&) = delete;
    ContourList& operator=(const ContourList&) = delete;

    std::int32_t size() const { return static_cast<std::int32_t>(contours_.size()); }
    const Contour& at(std::int32_t index) const { return *contours_[index]; }

    // 1-based position of the first stored contour describing the same chain, with
    // forward = 1 when it runs the same way and 0 when reversed; 0 (forward = 1) when
    // there is none. The contour has at least two points.
    std::uint32_t find(const Contour& contour, std::uint8_t& forward) const;
    // The same for the chain with these first, second and last points.
    std::uint32_t find(GridPoint first, GridPoint second, GridPoint last, std::uint8_t& forward) const;

    // Stores the (non-null) contour and returns its 1-based position.
    std::uint32_t append(std::unique_ptr<Contour> contour);

private:
    struct Index;
    std::vector<std::unique_ptr<Contour>> contours_;
    std::unique_ptr<Index> index_;
};

}  // namespace qelv
