// Fuzz target: contour extraction of a fuzzer-made label map (at most 32 x 32). The map's
// values are split into 4-connected regions numbered in raster order, as the segmentation
// hands them over; every outline must then be a closed clockwise chain of unit cracks on
// the pixel-corner grid, and every stored contour must be shared by at most two surfaces
// running it in opposite directions.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzFormats.h"
#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/core/StageSignals.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_contours: %s\n", what);
    std::abort();
}

// Labels 1..count of the 4-connected regions of equal values, in order of first
// appearance row by row.
std::vector<qelv::Label> regionLabels(const std::vector<std::uint8_t>& values, int width, int height, int& count) {
    std::vector<qelv::Label> labels(values.size(), 0);
    std::vector<int> stack;
    count = 0;
    for (int start = 0; start < width * height; ++start) {
        if (labels[start] != 0) continue;
        labels[start] = static_cast<qelv::Label>(++count);
        stack.push_back(start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % width, y = p / width;
            const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : neighbours) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= width || n[1] >= height) continue;
                const int q = n[1] * width + n[0];
                if (labels[q] == 0 && values[q] == values[start]) {
                    labels[q] = labels[start];
                    stack.push_back(q);
                }
            }
        }
    }
    return labels;
}

struct Box {
    int minX, minY, maxX, maxY;
};

// Pixels of other regions that cannot reach the outside through pixels other than
// region's, moving to the 4 or (eight = true) the 8 neighbours. Only the region's
// bounding box, widened by one pixel on every side, can hold such pixels.
long long enclosedPixels(const std::vector<qelv::Label>& labels, int width, int height, qelv::Label region, Box box, bool eight) {
    const int x0 = box.minX - 1, y0 = box.minY - 1;
    const int w = box.maxX - box.minX + 3, h = box.maxY - box.minY + 3;
    std::vector<std::uint8_t> outside(static_cast<std::size_t>(w) * h, 0);
    auto blocked = [&](int bx, int by) {
        const int x = bx + x0, y = by + y0;
        return x >= 0 && y >= 0 && x < width && y < height && labels[y * width + x] == region;
    };
    std::vector<int> stack = {0};
    outside[0] = 1;
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int bx = p % w, by = p / w;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                const int nx = bx + dx, ny = by + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                const int q = ny * w + nx;
                if (outside[q] || blocked(nx, ny)) continue;
                outside[q] = 1;
                stack.push_back(q);
            }
        }
    }
    long long enclosed = 0;
    for (int by = 1; by < h - 1; ++by)
        for (int bx = 1; bx < w - 1; ++bx)
            if (!blocked(bx, by) && !outside[by * w + bx]) ++enclosed;
    return enclosed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qelv::fuzz;
    if (size < kContourHeaderSize) return 0;
    const int width = data[0] % kContourMaxSide + 1;
    const int height = data[1] % kContourMaxSide + 1;
    const int distinct = data[2] % 8 + 1;
    std::vector<std::uint8_t> values(static_cast<std::size_t>(width) * height, 0);
    const std::size_t valueBytes = size - kContourHeaderSize;
    for (std::size_t i = 0; i < values.size() && valueBytes > 0; ++i)
        values[i] = data[kContourHeaderSize + i % valueBytes] % distinct;

    int count = 0;
    const std::vector<qelv::Label> labels = regionLabels(values, width, height, count);
    qelv::SegmentedImage image(width, height, count);
    image.setLabels(labels.data());
    for (int label = 1; label <= count; ++label)
        image.setRegionColor(static_cast<qelv::Label>(label), static_cast<std::uint32_t>(label * 2654435761u) & 0xffffffu);

    std::vector<std::unique_ptr<qelv::Surface>> surfaces;
    qelv::ContourList contours;
    qelv::StageSignals signals;
    {
        qelv::ContourExtractor extractor(image, surfaces, contours);
        extractor.run(signals);
    }

    check(static_cast<int>(surfaces.size()) == count, "one surface per region");
    // Each stored contour: unit cracks inside the corner grid.
    for (int c = 0; c < contours.size(); ++c) {
        const qelv::Contour& contour = contours.at(c);
        check(contour.pointCount() >= 2, "contour shorter than one crack");
        for (int k = 0; k < contour.pointCount(); ++k) {
            const qelv::GridPoint p = contour.pointAt(k);
            check(p.x >= 0 && p.y >= 0 && p.x <= width && p.y <= height, "contour point off the corner grid");
            if (k > 0) {
                const qelv::GridPoint q = contour.pointAt(k - 1);
                check(std::abs(p.x - q.x) + std::abs(p.y - q.y) == 1, "contour step is not one crack");
            }
        }
    }

    std::vector<int> forwardUses(contours.size(), 0), backwardUses(contours.size(), 0);
    std::vector<long long> pixelCount(count + 1, 0);
    std::vector<Box> boxes(count + 1, Box{width, height, -1, -1});
    for (int p = 0; p < width * height; ++p) {
        const qelv::Label label = labels[p];
        ++pixelCount[label];
        Box& b = boxes[label];
        b = Box{std::min(b.minX, p % width), std::min(b.minY, p / width), std::max(b.maxX, p % width), std::max(b.maxY, p / width)};
    }
    for (int s = 0; s < count; ++s) {
        const qelv::Surface& surface = *surfaces[s];
        check(surface.color() == image.getRegionColor(static_cast<qelv::Label>(s + 1)), "surface colour");
        check(surface.contourCount() >= 1, "surface without contours");
        // Walk the outline: each contour must start where the previous one ended, and the
        // last must end at the first one's start.
        long long twiceArea = 0;
        qelv::GridPoint start{}, at{};
        for (int k = 0; k < surface.contourCount(); ++k) {
            const std::uint32_t position = surface.contourAt(k);
            check(position >= 1 && position <= static_cast<std::uint32_t>(contours.size()), "contour position out of the list");
            const qelv::Contour& contour = contours.at(static_cast<int>(position - 1));
            const bool forward = surface.isForward(k) != 0;
            (forward ? forwardUses : backwardUses)[position - 1]++;
            const int n = contour.pointCount();
            const qelv::GridPoint first = forward ? contour.first() : contour.last();
            if (k == 0) start = at = first;
            check(first == at, "outline has a gap between contours");
            for (int i = 1; i < n; ++i) {
                const qelv::GridPoint next = contour.pointAt(forward ? i : n - 1 - i);
                twiceArea += static_cast<long long>(at.x) * next.y - static_cast<long long>(next.x) * at.y;
                at = next;
            }
        }
        check(at == start, "outline is not closed");
        // y downward: a clockwise outline has a positive shoelace sum. It encloses the
        // region and exactly the holes the tracer's corner rule counts, which lie between
        // the pixels enclosed for 8-moves and those enclosed for 4-moves.
        check(twiceArea > 0, "outline is not clockwise");
        check(twiceArea % 2 == 0, "odd area on the pixel grid");
        const long long area = twiceArea / 2;
        const auto region = static_cast<qelv::Label>(s + 1);
        check(area >= pixelCount[region] + enclosedPixels(labels, width, height, region, boxes[region], true), "outline misses pixels");
        check(area <= pixelCount[region] + enclosedPixels(labels, width, height, region, boxes[region], false), "outline takes foreign pixels");
    }
    for (int c = 0; c < contours.size(); ++c) {
        check(forwardUses[c] + backwardUses[c] >= 1, "stored contour no surface uses");
        check(forwardUses[c] <= 1 && backwardUses[c] <= 1, "contour run twice the same way");
    }
    return 0;
}
