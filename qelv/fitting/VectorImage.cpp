// The vector image and its fitting driver: one fitted contour per stored contour.
#include "qelv/fitting/VectorImage.h"

#include <algorithm>
#include <utility>

#include "qelv/contours/Contour.h"
#include "qelv/core/StageSignals.h"
#include "qelv/fitting/CurveFitter.h"

namespace qelv {

VectorImage::VectorImage(const std::vector<std::unique_ptr<Surface>>& surfaces, const ContourList* contours,
                         std::int32_t width, std::int32_t height)
    : surfaces_(&surfaces), contours_(contours), height_(height), width_(width) {}

VectorImage::~VectorImage() = default;

void VectorImage::fitCurves(float absTolerance, float relFactor, float straightenLimit, StageSignals& signals) {
    complete_ = false;
    const std::int32_t count = contours_ != nullptr ? contours_->size() : 0;

    // One pair of coordinate buffers for the whole run, as long as the longest contour.
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < count; ++i) longest = std::max(longest, contours_->at(i).pointCount());
    std::vector<std::int32_t> xs(static_cast<std::size_t>(longest));
    std::vector<std::int32_t> ys(static_cast<std::size_t>(longest));

    fittedContours_.assign(static_cast<std::size_t>(count), FittedContour{});
    for (std::int32_t i = 0; i < count; ++i) {
        // Published before the contour, so the values run 0, 1/n, ..., (n-1)/n.
        signals.report(static_cast<float>(static_cast<double>(i) / static_cast<double>(count)));
        // Checked before any work: a contour once started is always finished. The
        // entries from here on stay empty and the image stays incomplete.
        if (signals.cancelled()) return;
        const std::int32_t n = contours_->at(i).copyPoints(xs.data(), ys.data());
        CurveFitter fitter(xs.data(), ys.data(), n, absTolerance, relFactor);
        fitter.simplifySegments(straightenLimit);
        fittedContours_[static_cast<std::size_t>(i)].segments = fitter.segments();
    }
    complete_ = true;
}

void VectorImage::setFittedContours(std::vector<FittedContour> fitted) {
    fittedContours_ = std::move(fitted);
    complete_ = true;
}

}  // namespace qelv
