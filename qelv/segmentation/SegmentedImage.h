// The hand-over from segmentation to contour extraction: one label per pixel
// (labels 1..regionCount in order of first appearance, row 0 at the top) and one packed
// colour per label (red in bits 0..7, green 8..15, blue 16..23).
#pragma once

#include <cstdint>
#include <memory>

#include "qelv/segmentation/Label.h"

namespace qelv {

class SegmentedImage {
public:
    SegmentedImage(std::int32_t width, std::int32_t height, std::int32_t regionCount);

    std::int32_t getWidth() const { return width_; }
    std::int32_t getHeight() const { return height_; }
    std::int32_t getRegionCount() const { return regionCount_; }

    // No bounds checks: callers pass coordinates inside the picture.
    Label getLabel(std::int32_t x, std::int32_t y) const { return labels_[static_cast<std::size_t>(y) * width_ + x]; }
    Label getLabel(std::int32_t index) const { return labels_[index]; }
    std::uint32_t getPixelColor(std::int32_t index) const { return colors_[labels_[index]]; }
    std::uint32_t getRegionColor(Label label) const { return colors_[label]; }
    const Label* labels() const { return labels_.get(); }

    void setRegionColor(Label label, std::uint32_t color) { colors_[label] = color; }
    // Copies width * height labels.
    void setLabels(const Label* labels);
    // Takes over an array of width * height labels in place of its own (the segmenter
    // hands over its array, so a picture's labels exist once).
    void adoptLabels(std::unique_ptr<Label[]> labels) { labels_ = std::move(labels); }


    static std::uint32_t packColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return std::uint32_t{blue} << 16 | std::uint32_t{green} << 8 | red;
    }

private:
    std::unique_ptr<Label[]> labels_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t regionCount_;
    std::unique_ptr<std::uint32_t[]> colors_;
};

}  // namespace qelv
