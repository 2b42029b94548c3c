// The result of a conversion: the surfaces and one fitted contour per stored contour.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qelv/fitting/BezierSegment.h"

namespace qelv {

class ContourList;
class StageSignals;
class Surface;

// The Bézier segments of one contour, first point to last; consecutive segments join.
class FittedContour {
public:
    FittedContour() = default;
    FittedContour(const FittedContour&) = default;
    FittedContour& operator=(const FittedContour&) = default;
    FittedContour(FittedContour&&) = default;
    FittedContour& operator=(FittedContour&&) = default;
    virtual ~FittedContour() = default;

    std::vector<BezierSegment> segments;
};

class VectorImage {
public:
    // Keeps references to the conversion state's surfaces (read by the outline
    // assembly of the export stage) and to the contour list (read only during fitCurves).
    VectorImage(const std::vector<std::unique_ptr<Surface>>& surfaces, const ContourList* contours,
                std::int32_t width, std::int32_t height);
    ~VectorImage();

    // Fits every contour; progress i/n published before contour i, each value followed
    // by the cancel check, and a cancel seen after value i/n leaves contours 0..i-1
    // fitted and the rest empty, as when fitting one contour after the other. threads:
    // 1 fits on the calling thread alone, N > 1 on up to N threads, 0 on as many as the
    // machine has, but one per 100 000 contour points at most. Progress is always
    // stored, and the signals' observer called, on the calling thread. The result does
    // not depend on threads.
    void fitCurves(float absTolerance, float relFactor, float straightenLimit, StageSignals& signals,
                   std::int32_t threads = 1);

    std::int32_t getWidth() const { return width_; }
    std::int32_t getHeight() const { return height_; }
    std::int32_t surfaceCount() const { return static_cast<std::int32_t>(surfaces_->size()); }
    const Surface& surfaceAt(std::int32_t i) const { return *(*surfaces_)[i]; }

    // True once fitCurves has fitted every contour; a cancelled fitting leaves it false
    // and such an image must not be exported.
    bool isComplete() const { return complete_; }

    std::int32_t contourCount() const { return static_cast<std::int32_t>(fittedContours_.size()); }
    // 0-based: the contour that surfaces name as position p is entry p - 1.
    const FittedContour& fittedContour(std::int32_t index) const { return fittedContours_[index]; }

    // Installs ready-made fitted contours (marks the image complete); for building
    // outlines and writer fixtures without running the fitting.
    void setFittedContours(std::vector<FittedContour> fitted);

private:
    // Fits contour i into its entry, with xs and ys as room for its points.
    void fitOne(std::int32_t i, float absTolerance, float relFactor, float straightenLimit,
                std::vector<std::int32_t>& xs, std::vector<std::int32_t>& ys);

    const std::vector<std::unique_ptr<Surface>>* surfaces_;
    const ContourList* contours_;
    std::vector<FittedContour> fittedContours_;
    std::int32_t height_;
    std::int32_t width_;
    bool complete_ = false;
};

}  // namespace qelv
