#include "qelv/contours/ContourExtractor.h"

#include <algorithm>

#include "qelv/contours/Surface.h"
#include "qelv/core/StageSignals.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv {

namespace {

// Direction codes of the last move: right, down, left, up. Clockwise order, so a right
// turn is the next code in this order and a left turn the previous one.
constexpr std::uint8_t kCodes[4] = {'d', 'b', 'g', 'h'};
constexpr std::int32_t kStepX[4] = {1, 0, -1, 0};
constexpr std::int32_t kStepY[4] = {0, 1, 0, -1};
// Pixels ahead of corner (x, y), as offsets from (x, y): front-right and front-left.
constexpr std::int32_t kFrontRightX[4] = {0, -1, -1, 0};
constexpr std::int32_t kFrontRightY[4] = {0, 0, -1, -1};
constexpr std::int32_t kFrontLeftX[4] = {0, 0, -1, -1};
constexpr std::int32_t kFrontLeftY[4] = {-1, 0, 0, -1};

int directionIndex(std::uint8_t code) {
    switch (code) {
        case 'd': return 0;
        case 'b': return 1;
        case 'g': return 2;
        case 'h': return 3;
        default: return -1;
    }
}

}  // namespace

ContourExtractor::ContourExtractor(const SegmentedImage& image, std::vector<std::unique_ptr<Surface>>& surfaces,
                                   ContourList& contours)
    : image_(image),
      surfaces_(surfaces),
      contours_(contours),
      labels_(image.labels()),
      width_(image.getWidth()),
      height_(image.getHeight()),
      regionCount_(image.getRegionCount()) {}

ContourExtractor::~ContourExtractor() = default;

// A pixel is in the region when it lies inside the map and carries the traced label.
bool ContourExtractor::inRegion(std::int32_t px, std::int32_t py) const {
    return px >= 0 && px < width_ && py >= 0 && py < height_ &&
           labels_[static_cast<std::size_t>(py) * width_ + px] == label_;
}

// Nodes cut the boundary into contours. The answer depends only on the labels around
// the corner, so the regions on both sides of a boundary cut it at the same corners.
bool ContourExtractor::isNode(GridPoint corner) const {
    const std::int32_t x = corner.x;
    const std::int32_t y = corner.y;
    auto lab = [this](std::int32_t px, std::int32_t py) {
        return labels_[static_cast<std::size_t>(py) * width_ + px];
    };
    if (y == 0) return x == 0 || x == width_ || lab(x - 1, 0) != lab(x, 0);
    if (y == height_) return x == 0 || x == width_ || lab(x - 1, height_ - 1) != lab(x, height_ - 1);
    if (x == 0) return lab(0, y - 1) != lab(0, y);
    if (x == width_) return lab(width_ - 1, y - 1) != lab(width_ - 1, y);
    const Label a = lab(x - 1, y - 1);
    const Label b = lab(x, y - 1);
    const Label c = lab(x - 1, y);
    const Label d = lab(x, y);
    const int distinct = 1 + (b != a) + (c != a && c != b) + (d != a && d != b && d != c);
    // Three or more regions meet, or each diagonal holds one label (the regions touch
    // only across the corner).
    return distinct >= 3 || (a == d && b == c);
}

// One move of the clockwise trace (region on the right-hand side of travel): turn right
// when the front-right pixel is outside the region, else turn left when the front-left
// pixel is inside, else go straight on. A region touching itself only diagonally is
// therefore never crossed: the trace treats regions as 4-connected.
void ContourExtractor::move() {
    const int current = directionIndex(direction_);
    if (current < 0) return;
    int next;
    if (!inRegion(vertex_.x + kFrontRightX[current], vertex_.y + kFrontRightY[current]))
        next = (current + 1) & 3;
    else if (inRegion(vertex_.x + kFrontLeftX[current], vertex_.y + kFrontLeftY[current]))
        next = (current + 3) & 3;
    else
        next = current;
    direction_ = kCodes[next];
    if (holes_) {
        // The crack about to be walked has the front-right pixel of the new direction
        // on its right: a pixel of the region.
        const std::int32_t px = vertex_.x + kFrontRightX[next];
        const std::int32_t py = vertex_.y + kFrontRightY[next];
        crackMarks_[static_cast<std::size_t>(py) * width_ + px] |= static_cast<std::uint8_t>(1u << next);
    }
    vertex_.x += kStepX[next];
    vertex_.y += kStepY[next];
}

// Walks the boundary without recording until the first node; afterwards prev_ is the
// corner just before stopVertex_ and savedDirection_ the direction held there.
void ContourExtractor::walkToNode() {
    while (!(vertex_ == stopVertex_)) {
        savedDirection_ = direction_;
        prev_ = vertex_;
        move();
        if (isNode(vertex_)) stopVertex_ = vertex_;
    }
}

// Moves one crack and records the new corner; at a node (or back at the start) the
// current contour is closed: stored when new, otherwise dropped in favour of the stored
// chain it duplicates, and referred to by the surface either way.
void ContourExtractor::traceStep() {
    move();
    contour_.append(vertex_);
    if (contour_.pointCount() == 1) return;
    if (!isNode(vertex_) && !(vertex_ == stopVertex_)) return;

    std::uint8_t forward = 1;
    std::uint32_t position = contours_.find(contour_, forward);
    if (position == 0) {
        // The copy holds exactly the chain's points, not the buffer's spare room.
        position = contours_.append(std::make_unique<Contour>(contour_));
        forward = 1;
    }
    target_->addContour(position, forward, holes_ && facesTransparency(contour_));
    // Consecutive contours of a region share their node.
    contour_.clear();
    contour_.append(vertex_);
}

// Traces the current region's outer boundary clockwise, starting on the top edge of its
// first pixel, whose top-left corner is the first corner of the region in raster order.
void ContourExtractor::traceRegion() {
    const auto startX = static_cast<std::int32_t>(startPixel_ % width_);
    const auto startY = static_cast<std::int32_t>(startPixel_ / width_);
    stopVertex_ = GridPoint{startX, startY};
    prev_ = stopVertex_;
    direction_ = savedDirection_ = 'd';
    vertex_ = GridPoint{startX + 1, startY};
    if (isNode(vertex_)) stopVertex_ = vertex_;
    walkToNode();

    // Step back one crack so that the first recorded point is the node itself.
    vertex_ = prev_;
    direction_ = savedDirection_;
    traceStep();
    while (!(vertex_ == prev_)) traceStep();
    traceStep();  // onto stopVertex_ again: closes the last contour

    // Only stopVertex_ is left in the buffer.
    contour_.clear();
}

void ContourExtractor::run(StageSignals& signals) {
    if (width_ <= 0 || height_ <= 0 || labels_ == nullptr) return;
    const std::size_t pixelCount = static_cast<std::size_t>(width_) * height_;

    // One flag per label 0..regionCount. A label above the region count has no colour
    // entry in the image, so such pixels (a malformed map) get no surface; they still
    // count as other regions' neighbours.
    const std::int32_t labelLimit = std::max(regionCount_, 0);
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(labelLimit) + 1, 0);
    std::vector<std::int64_t> startPixels;
    for (std::size_t p = 0; p < pixelCount; ++p) {
        const Label label = labels_[p];
        if (label > static_cast<Label>(labelLimit) || seen[label] != 0) continue;
        seen[label] = 1;
        startPixels.push_back(static_cast<std::int64_t>(p));
    }

    // Transparent pixels belong to no surface, so nothing paints over a hole of an
    // area that holds them: every area is then written with its holes.
    holes_ = std::find(labels_, labels_ + pixelCount, kTransparentLabel) != labels_ + pixelCount;
    if (holes_) {
        crackMarks_.assign(pixelCount, 0);
        surfaceOfLabel_.assign(static_cast<std::size_t>(labelLimit) + 1, nullptr);
    }

    // Start pixels come in order of first appearance: with labels numbered that way,
    // surface i belongs to label i + 1.
    regionCount_ = static_cast<std::int32_t>(startPixels.size());
    for (std::int32_t regionIndex = 0; regionIndex < regionCount_; ++regionIndex) {
        startPixel_ = startPixels[static_cast<std::size_t>(regionIndex)];
        label_ = labels_[startPixel_];
        surface_ = std::make_unique<Surface>(image_.getRegionColor(label_));
        target_ = surface_.get();
        if (holes_) surfaceOfLabel_[label_] = target_;
        traceRegion();
        surfaces_.push_back(std::move(surface_));
        signals.report(static_cast<float>(regionIndex) / static_cast<float>(regionCount_));
        if (signals.cancelled()) return;
    }
    if (holes_) traceHoles();
}

// True when the pixels on the left of the contour (across it from the tracing region)
// are transparent. The left side holds one label along a contour: a change of label
// there is a corner where three labels meet, a node.
bool ContourExtractor::facesTransparency(const Contour& contour) const {
    const GridPoint a = contour.first();
    const GridPoint b = contour.second();
    const int d = b.x > a.x ? 0 : b.y > a.y ? 1 : b.x < a.x ? 2 : 3;
    const std::int32_t px = a.x + kFrontLeftX[d];
    const std::int32_t py = a.y + kFrontLeftY[d];
    return px >= 0 && px < width_ && py >= 0 && py < height_ &&
           labels_[static_cast<std::size_t>(py) * width_ + px] == kTransparentLabel;
}

// Every boundary crack of a region that its outer trace did not walk lies on one of its
// holes. The holes are traced after every outer boundary, so a hole's contours that an
// enclosed region traced already are found and referred to reversed; those facing
// transparency are new and stored here, once.
void ContourExtractor::traceHoles() {
    const std::size_t pixelCount = static_cast<std::size_t>(width_) * height_;
    const std::size_t labelLimit = surfaceOfLabel_.size();
    for (std::size_t p = 0; p < pixelCount; ++p) {
        const Label label = labels_[p];
        if (label >= labelLimit || surfaceOfLabel_[label] == nullptr) continue;
        const auto px = static_cast<std::int32_t>(p % static_cast<std::size_t>(width_));
        const auto py = static_cast<std::int32_t>(p / static_cast<std::size_t>(width_));
        // The pixel across the crack of each side: above, right, below, left.
        const std::int32_t acrossX[4] = {px, px + 1, px, px - 1};
        const std::int32_t acrossY[4] = {py - 1, py, py + 1, py};
        for (int side = 0; side < 4; ++side) {
            if ((crackMarks_[p] >> side & 1u) != 0) continue;
            label_ = label;
            if (inRegion(acrossX[side], acrossY[side])) continue;
            target_ = surfaceOfLabel_[label];
            traceHole(static_cast<std::int64_t>(p), side);
        }
    }
    label_ = 0;
    target_ = nullptr;
}

// Traces the hole loop through the crack on the given side of pixel, with the region on
// the right (anticlockwise around the hole). The loop is cut at the nodes where the
// enclosed regions' own traces cut it; one without a node starts at its top-left-most
// corner, where the region inside starts the same chain.
void ContourExtractor::traceHole(std::int64_t pixel, int side) {
    const auto px = static_cast<std::int32_t>(pixel % width_);
    const auto py = static_cast<std::int32_t>(pixel / width_);
    // The crack's end corner, reached in direction side: top edge left to right, right
    // edge downwards, bottom edge right to left, left edge upwards.
    const GridPoint ends[4] = {{px + 1, py}, {px + 1, py + 1}, {px, py + 1}, {px, py}};
    const GridPoint startVertex = ends[side];
    const std::uint8_t startDirection = kCodes[side];

    // One silent walk round the loop: its first node, or else its top-left-most corner,
    // with the direction in which the walk arrives there.
    vertex_ = startVertex;
    direction_ = startDirection;
    bool found = false;
    GridPoint node{0, 0};
    std::uint8_t nodeDirection = 'd';
    GridPoint topLeft = vertex_;
    std::uint8_t topLeftDirection = direction_;
    do {
        if (!found && isNode(vertex_)) {
            found = true;
            node = vertex_;
            nodeDirection = direction_;
        }
        if (vertex_.y < topLeft.y || (vertex_.y == topLeft.y && vertex_.x < topLeft.x)) {
            topLeft = vertex_;
            topLeftDirection = direction_;
        }
        move();
    } while (!(vertex_ == startVertex && direction_ == startDirection));

    const GridPoint from = found ? node : topLeft;
    const std::uint8_t arriving = found ? nodeDirection : topLeftDirection;
    target_->beginHole();
    stopVertex_ = from;
    vertex_ = from;
    direction_ = arriving;
    contour_.clear();
    contour_.append(from);
    // A node may lie on the loop twice (regions touching across a corner): the loop is
    // closed when the walk arrives there again in the same direction.
    do traceStep();
    while (!(vertex_ == from && direction_ == arriving));
    contour_.clear();
}

}  // namespace qelv
