#include "qelv/contours/ContourExtractor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "qelv/contours/Surface.h"
#include "qelv/core/Parallel.h"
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

// Pixels per thread below which another thread costs more than it saves.
constexpr std::int64_t kPixelsPerThread = std::int64_t{1} << 19;
// Regions traced as one piece of work by one thread, and the pieces that may be traced
// ahead of the ones stored, per thread (bounding the chains held at once).
constexpr std::size_t kRegionsPerPiece = 64;
constexpr std::size_t kPiecesAheadPerThread = 4;

}  // namespace

// The chains of consecutive closed loops (regions' outer boundaries, or holes) as traced,
// in trace order: chain c is points[chainEnds[c - 1] .. chainEnds[c]) (from 0 for c = 0),
// the chains of the k-th loop end at chainEnds[regionEnds[k] - 1]. Consecutive chains of
// a loop share their node, which is stored in both.
struct TracedChains {
    std::vector<GridPoint> points;
    std::vector<std::size_t> chainEnds;
    std::vector<std::size_t> regionEnds;

    void clear() {
        points.clear();
        chainEnds.clear();
        regionEnds.clear();
    }
};

namespace {

// Traces one region's outer boundary clockwise (region on the right-hand side of
// travel, y downward), cut into chains at nodes. Reads only the label array, so several
// tracers may run at once; corners in pixel-corner units (0..width, 0..height).
// Given crack marks (a picture with transparency), it marks every crack it walks: bit s
// of marks[p] for the crack travelled in direction s with pixel p on the right.
class BoundaryTracer {
public:
    BoundaryTracer(const Label* labels, std::int32_t width, std::int32_t height, std::uint8_t* crackMarks = nullptr)
        : labels_(labels), width_(width), height_(height), crackMarks_(crackMarks) {}

    // Appends the chains of the region whose first pixel (in raster order) is startPixel.
    void trace(std::int64_t startPixel, TracedChains& out);
    // Appends the chains of the hole loop through the crack on the given side of pixel
    // (0 top, 1 right, 2 bottom, 3 left), with the pixel's region on the right
    // (anticlockwise around the hole).
    void traceHole(std::int64_t pixel, int side, TracedChains& out);

private:
    bool inRegion(std::int32_t px, std::int32_t py) const;
    bool isNode(GridPoint corner) const;
    void move();
    void walkToNode();
    void traceStep(TracedChains& out);

    const Label* labels_;
    std::int32_t width_;
    std::int32_t height_;
    std::uint8_t* crackMarks_;

    Label label_ = 0;
    std::size_t chainStart_ = 0;  // where the chain being built starts in out.points
    GridPoint stopVertex_{0, 0};
    GridPoint vertex_{0, 0};
    GridPoint prev_{0, 0};
    std::uint8_t direction_ = 'd';
    std::uint8_t savedDirection_ = 'd';
};

// A pixel is in the region when it lies inside the map and carries the traced label.
bool BoundaryTracer::inRegion(std::int32_t px, std::int32_t py) const {
    return px >= 0 && px < width_ && py >= 0 && py < height_ &&
           labels_[static_cast<std::size_t>(py) * width_ + px] == label_;
}

// Nodes cut the boundary into contours. The answer depends only on the labels around
// the corner, so the regions on both sides of a boundary cut it at the same corners.
bool BoundaryTracer::isNode(GridPoint corner) const {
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

// One move of the clockwise trace: turn right when the front-right pixel is outside the
// region, else turn left when the front-left pixel is inside, else go straight on. A
// region touching itself only diagonally is therefore never crossed: the trace treats
// regions as 4-connected.
void BoundaryTracer::move() {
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
    if (crackMarks_ != nullptr) {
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
void BoundaryTracer::walkToNode() {
    while (!(vertex_ == stopVertex_)) {
        savedDirection_ = direction_;
        prev_ = vertex_;
        move();
        if (isNode(vertex_)) stopVertex_ = vertex_;
    }
}

// Moves one crack and records the new corner; at a node (or back at the start) the
// chain being built ends there and the next one starts at the same corner.
void BoundaryTracer::traceStep(TracedChains& out) {
    move();
    out.points.push_back(vertex_);
    if (out.points.size() - chainStart_ == 1) return;
    if (!isNode(vertex_) && !(vertex_ == stopVertex_)) return;
    out.chainEnds.push_back(out.points.size());
    chainStart_ = out.points.size();
    out.points.push_back(vertex_);
}

// Starts on the top edge of the region's first pixel, whose top-left corner is the first
// corner of the region in raster order.
void BoundaryTracer::trace(std::int64_t startPixel, TracedChains& out) {
    label_ = labels_[startPixel];
    chainStart_ = out.points.size();
    const auto startX = static_cast<std::int32_t>(startPixel % width_);
    const auto startY = static_cast<std::int32_t>(startPixel / width_);
    stopVertex_ = GridPoint{startX, startY};
    prev_ = stopVertex_;
    direction_ = savedDirection_ = 'd';
    vertex_ = GridPoint{startX + 1, startY};
    if (isNode(vertex_)) stopVertex_ = vertex_;
    walkToNode();

    // Step back one crack so that the first recorded point is the node itself.
    vertex_ = prev_;
    direction_ = savedDirection_;
    traceStep(out);
    while (!(vertex_ == prev_)) traceStep(out);
    traceStep(out);  // onto stopVertex_ again: ends the last chain

    // Only the start of a next chain (stopVertex_) is left over.
    out.points.resize(chainStart_);
    out.regionEnds.push_back(out.chainEnds.size());
}

// The loop is cut at the nodes where the enclosed regions' own traces cut it; one
// without a node starts at its top-left-most corner, where the region inside starts the
// same chain.
void BoundaryTracer::traceHole(std::int64_t pixel, int side, TracedChains& out) {
    label_ = labels_[pixel];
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
    stopVertex_ = from;
    vertex_ = from;
    direction_ = arriving;
    chainStart_ = out.points.size();
    out.points.push_back(from);
    // A node may lie on the loop twice (regions touching across a corner): the loop is
    // closed when the walk arrives there again in the same direction.
    do traceStep(out);
    while (!(vertex_ == from && direction_ == arriving));
    out.points.resize(chainStart_);
    out.regionEnds.push_back(out.chainEnds.size());
}

}  // namespace

ContourExtractor::ContourExtractor(const SegmentedImage& image, std::vector<std::unique_ptr<Surface>>& surfaces,
                                   ContourList& contours, std::int32_t threads)
    : image_(image),
      surfaces_(surfaces),
      contours_(contours),
      labels_(image.labels()),
      width_(image.getWidth()),
      height_(image.getHeight()),
      regionCount_(image.getRegionCount()),
      threads_(threads) {}

ContourExtractor::~ContourExtractor() = default;

// Each chain is stored when new and otherwise referred to in the direction of the stored
// chain it duplicates; the copy holds exactly the chain's points.
void ContourExtractor::storeChains(const TracedChains& chains, std::size_t k, Surface& surface) {
    std::size_t chain = k == 0 ? 0 : chains.regionEnds[k - 1];
    const std::size_t end = chains.regionEnds[k];
    std::size_t from = chain == 0 ? 0 : chains.chainEnds[chain - 1];
    for (; chain < end; ++chain) {
        const std::size_t to = chains.chainEnds[chain];
        const GridPoint* points = chains.points.data() + from;
        const std::size_t count = to - from;
        std::uint8_t forward = 1;
        std::uint32_t position = contours_.find(points[0], points[1], points[count - 1], forward);
        if (position == 0) {
            position = contours_.append(std::make_unique<Contour>(points, count));
            forward = 1;
        }
        surface.addContour(position, forward, holes_ && facesTransparency(points[0], points[1]));
        from = to;
    }
}

bool ContourExtractor::commitRegion(std::int32_t regionIndex, const TracedChains& chains, std::size_t k,
                                    StageSignals& signals) {
    const Label label = labels_[startPixels_[static_cast<std::size_t>(regionIndex)]];
    auto surface = std::make_unique<Surface>(image_.getRegionColor(label));
    storeChains(chains, k, *surface);
    if (holes_) surfaceOfLabel_[label] = surface.get();
    surfaces_.push_back(std::move(surface));
    signals.report(static_cast<float>(regionIndex) / static_cast<float>(regionCount_));
    return !signals.cancelled();
}

void ContourExtractor::run(StageSignals& signals) {
    if (width_ <= 0 || height_ <= 0 || labels_ == nullptr) return;
    const std::size_t pixelCount = static_cast<std::size_t>(width_) * height_;

    // One flag per label 0..regionCount. A label above the region count has no colour
    // entry in the image, so such pixels (a malformed map) get no surface; they still
    // count as other regions' neighbours.
    const std::int32_t labelLimit = std::max(regionCount_, 0);
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(labelLimit) + 1, 0);
    startPixels_.clear();
    // The scan reads every label, a fraction of a second on a huge picture: the cancel
    // flag is read between blocks of pixels, and a cancel ends the scan. The first
    // region (the one of pixel 0) has been found by then, and is traced as any run
    // traces its first region before it looks at the flag.
    // Transparent pixels belong to no surface, so nothing paints over a hole of an
    // area that holds them: every area is then written with its holes.
    holes_ = false;
    constexpr std::size_t kCancelBlock = std::size_t{1} << 18;
    for (std::size_t from = 0; from < pixelCount; from += kCancelBlock) {
        if (from > 0 && signals.cancelled()) break;
        const std::size_t to = std::min(pixelCount, from + kCancelBlock);
        for (std::size_t p = from; p < to; ++p) {
            const Label label = labels_[p];
            if (label == kTransparentLabel) holes_ = true;
            if (label > static_cast<Label>(labelLimit) || seen[label] != 0) continue;
            seen[label] = 1;
            startPixels_.push_back(static_cast<std::int64_t>(p));
        }
    }
    if (holes_) {
        crackMarks_.assign(pixelCount, 0);
        surfaceOfLabel_.assign(static_cast<std::size_t>(labelLimit) + 1, nullptr);
    }

    // Start pixels come in order of first appearance: with labels numbered that way,
    // surface i belongs to label i + 1.
    regionCount_ = static_cast<std::int32_t>(startPixels_.size());
    const auto regions = static_cast<std::size_t>(regionCount_);
    const std::size_t pieces = (regions + kRegionsPerPiece - 1) / kRegionsPerPiece;
    // With transparency the outer traces also mark the cracks they walk, which the search
    // for holes then reads: one thread.
    const std::int32_t threads =
        holes_ ? 1
               : std::min<std::int32_t>(stageThreads(threads_, static_cast<std::int64_t>(pixelCount), kPixelsPerThread),
                                        static_cast<std::int32_t>(std::min<std::size_t>(pieces, 1024)));
    if (threads <= 1) {
        BoundaryTracer tracer(labels_, width_, height_, holes_ ? crackMarks_.data() : nullptr);
        TracedChains chains;
        for (std::int32_t regionIndex = 0; regionIndex < regionCount_; ++regionIndex) {
            chains.clear();
            tracer.trace(startPixels_[static_cast<std::size_t>(regionIndex)], chains);
            if (!commitRegion(regionIndex, chains, 0, signals)) return;
        }
        if (holes_) traceHoles();
        return;
    }

    // Pieces of consecutive regions are taken in order from a shared counter and traced
    // into a ring of buffers, at most `ring` pieces ahead of the ones stored. This
    // thread stores them in region order, piece by piece, exactly as one thread would
    // trace and store them (so the first tracing of a chain is the one kept); when the
    // next piece is not taken yet it traces that piece itself. A cancel seen after a
    // region stops the run there; pieces traced ahead are dropped.
    const std::size_t ring = kPiecesAheadPerThread * static_cast<std::size_t>(threads);
    std::vector<TracedChains> buffers(ring);
    std::vector<std::atomic<std::size_t>> ready(ring);  // piece + 1 once traced into that buffer
    for (auto& flag : ready) flag.store(0, std::memory_order_relaxed);
    std::atomic<std::size_t> next{0};    // next piece to take
    std::atomic<std::size_t> stored{0};  // pieces stored (and their buffers free)
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};  // a piece could not be traced (out of memory)
    // Waits for the flags above go through one mutex and condition variable, not atomic
    // waits: the standard library's atomic wait can miss a wake-up where the system has
    // no futex (seen as hangs on 32-bit Windows). announce() follows every change a
    // thread may wait for; taking the mutex there orders it after a waiter's check.
    std::mutex gate;
    std::condition_variable changed;
    auto announce = [&] {
        { std::lock_guard lock(gate); }
        changed.notify_all();
    };
    // Wakes every thread waiting for a buffer, so that it sees the stop.
    auto stopAll = [&] {
        stop.store(true, std::memory_order_relaxed);
        stored.fetch_add(1, std::memory_order_release);
        announce();
    };
    auto tracePiece = [&](BoundaryTracer& tracer, std::size_t piece) {
        TracedChains& out = buffers[piece % ring];
        try {
            out.clear();
            const std::size_t last = std::min(regions, (piece + 1) * kRegionsPerPiece);
            for (std::size_t r = piece * kRegionsPerPiece; r < last; ++r) tracer.trace(startPixels_[r], out);
        } catch (...) {
            // The storing thread must not wait for this piece: it sees the failure instead.
            failed.store(true, std::memory_order_relaxed);
            stopAll();
            ready[piece % ring].store(piece + 1, std::memory_order_release);
            announce();
            throw;
        }
        ready[piece % ring].store(piece + 1, std::memory_order_release);
        announce();
    };
    auto helper = [&] {
        BoundaryTracer tracer(labels_, width_, height_);
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t piece = next.fetch_add(1, std::memory_order_relaxed);
            if (piece >= pieces) return;
            // Wait until the buffer of the piece `ring` places earlier is free.
            {
                std::unique_lock lock(gate);
                changed.wait(lock, [&] {
                    return piece < stored.load(std::memory_order_acquire) + ring || stop.load(std::memory_order_relaxed);
                });
            }
            if (stop.load(std::memory_order_relaxed)) return;
            tracePiece(tracer, piece);
        }
    };
    auto store = [&] {
        BoundaryTracer tracer(labels_, width_, height_);
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            std::size_t untaken = piece;
            if (next.compare_exchange_strong(untaken, piece + 1, std::memory_order_relaxed)) tracePiece(tracer, piece);
            std::atomic<std::size_t>& flag = ready[piece % ring];
            {
                std::unique_lock lock(gate);
                changed.wait(lock, [&] { return flag.load(std::memory_order_acquire) == piece + 1; });
            }
            if (failed.load(std::memory_order_relaxed)) return;  // the helper's exception follows
            const TracedChains& chains = buffers[piece % ring];
            const std::size_t first = piece * kRegionsPerPiece;
            for (std::size_t k = 0; k < chains.regionEnds.size(); ++k) {
                if (!commitRegion(static_cast<std::int32_t>(first + k), chains, k, signals)) {
                    stopAll();
                    return;
                }
            }
            stored.store(piece + 1, std::memory_order_release);
            announce();
        }
    };
    runParts(threads, [&](std::int32_t part) {
        if (part != 0) {
            helper();
            return;
        }
        try {
            store();
        } catch (...) {
            stopAll();  // no helper waits for a buffer that is never freed
            throw;
        }
    });
}

// True when the pixels on the left of the chain (across it from the tracing region) are
// transparent. The left side holds one label along a contour: a change of label there is
// a corner where three labels meet, a node.
bool ContourExtractor::facesTransparency(GridPoint a, GridPoint b) const {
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
    BoundaryTracer tracer(labels_, width_, height_, crackMarks_.data());
    TracedChains chains;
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
            const std::int32_t qx = acrossX[side];
            const std::int32_t qy = acrossY[side];
            if (qx >= 0 && qx < width_ && qy >= 0 && qy < height_ &&
                labels_[static_cast<std::size_t>(qy) * width_ + qx] == label)
                continue;
            chains.clear();
            tracer.traceHole(static_cast<std::int64_t>(p), side, chains);
            Surface& surface = *surfaceOfLabel_[label];
            surface.beginHole();
            storeChains(chains, 0, surface);
        }
    }
}

}  // namespace qelv
