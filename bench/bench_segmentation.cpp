// Segmentation benchmark: times region growing, neighbour finding and merging apart on a
// large picture and on copies of it tiled 2 and 4 times, in milliseconds per megapixel.
// Usage: bench_segmentation [picture] [LowColorThreshold HiColorThreshold MinimumArea]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qelv/core/StageSignals.h"
#include "qelv/core/Status.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/segmentation/Segmenter.h"
#include "qelv/segmentation/SegmenterProbe.h"
#include "qelv/tracelog/TraceLog.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The picture repeated across columns x rows tiles, mirrored on odd tiles so that the
// seams continue the picture instead of cutting it.
qelv::Image tiled(const qelv::Image& source, int columns, int rows) {
    const int w = source.getWidth(), h = source.getHeight();
    const int tw = w * columns, th = h * rows;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(tw) * th * 3);
    for (int y = 0; y < th; ++y) {
        const int sy = (y / h) % 2 == 0 ? y % h : h - 1 - y % h;
        for (int x = 0; x < tw; ++x) {
            const int sx = (x / w) % 2 == 0 ? x % w : w - 1 - x % w;
            const std::size_t from = static_cast<std::size_t>(sy) * w + sx;
            std::uint8_t* to = &rgb[(static_cast<std::size_t>(y) * tw + x) * 3];
            to[0] = source.red()[from];
            to[1] = source.green()[from];
            to[2] = source.blue()[from];
        }
    }
    qelv::Image image;
    image.import(rgb.data(), th, tw);
    return image;
}

struct Timing {
    std::int32_t grown = 0, survivors = 0;
    double growMs = 0, findMs = 0, mergeMs = 0, renumberMs = 0;
    std::uint64_t walked = 0;
};

Timing timeOnce(const qelv::Image& image, std::int16_t low, std::int16_t high, std::int32_t area) {
    qelv::StageSignals signals;
    qelv::Segmenter segmenter(image, {low, high, area, qelv::kRegionLimit}, &qelv::processLog());
    qelv::SegmenterProbe inspect(segmenter);
    Timing t;

    auto start = Clock::now();
    t.grown = segmenter.segmentation(signals);
    t.growMs = millisecondsSince(start);

    start = Clock::now();
    inspect.findConnections(signals);
    t.findMs = millisecondsSince(start);

    start = Clock::now();
    inspect.mergeRegions(signals);
    t.mergeMs = millisecondsSince(start);
    t.survivors = inspect.regionCount();
    t.walked = inspect.walkedNeighbors();

    start = Clock::now();
    qelv::SegmentedImage result(image.getWidth(), image.getHeight(), t.survivors);
    segmenter.getSegmentedImage(result);
    t.renumberMs = millisecondsSince(start);
    return t;
}

// Best of three runs for each step: the machine may be busy with other work.
void run(const char* name, const qelv::Image& image, std::int16_t low, std::int16_t high, std::int32_t area) {
    const double megapixels = static_cast<double>(image.getWidth()) * image.getHeight() / 1e6;
    Timing best = timeOnce(image, low, high, area);
    for (int k = 0; k < 2; ++k) {
        const Timing t = timeOnce(image, low, high, area);
        best.growMs = std::min(best.growMs, t.growMs);
        best.findMs = std::min(best.findMs, t.findMs);
        best.mergeMs = std::min(best.mergeMs, t.mergeMs);
        best.renumberMs = std::min(best.renumberMs, t.renumberMs);
    }
    std::printf("%-3s %5dx%-5d %6.2f MP  regions grown %6d%s -> %5d  |  ms/MP: grow %5.1f  neighbours %5.1f"
                "  merge %5.1f  renumber %4.1f  |  total %7.1f ms  |  list entries walked by merges per pixel %.2f\n",
                name, image.getWidth(), image.getHeight(), megapixels, best.grown,
                best.grown >= qelv::kRegionLimit ? " (limit)" : "", best.survivors, best.growMs / megapixels,
                best.findMs / megapixels, best.mergeMs / megapixels, best.renumberMs / megapixels,
                best.growMs + best.findMs + best.mergeMs + best.renumberMs, static_cast<double>(best.walked) / (megapixels * 1e6));
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "/work/shared/images/photo_ladybird.png";
    const auto low = static_cast<std::int16_t>(argc > 2 ? std::atoi(argv[2]) : 30);
    const auto high = static_cast<std::int16_t>(argc > 3 ? std::atoi(argv[3]) : 150);
    const std::int32_t area = argc > 4 ? std::atoi(argv[4]) : 10;

    qelv::Image picture;
    if (picture.load(path) < 0) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::printf("%s, LowColorThreshold %d, HiColorThreshold %d, MinimumArea %d\n", path, low, high, area);
    // Three brackets around the runs (the steps are called without simplify's own) put
    // "Region::mergeWith" at depth 5, as inside QELV_Vectorize, where the trace log
    // counts it without writing it.
    qelv::TraceBracket outer("bench_segmentation");
    qelv::TraceBracket middle("runs");
    qelv::TraceBracket inner("steps");
    run("1x", picture, low, high, area);
    run("2x", tiled(picture, 2, 1), low, high, area);
    run("4x", tiled(picture, 2, 2), low, high, area);
    return 0;
}
