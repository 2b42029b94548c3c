// Times contour extraction on large label maps at 1x, 2x and 4x the picture's area and
// prints milliseconds per megapixel, nanoseconds per boundary point, and region, contour
// and point counts; the cost should grow linearly with the boundary.
//   bench_contours [PICTURE...]   (default: large pictures beside the repository)
//
// A label map is made from a picture by a quick segmentation written here: colours
// quantised to a few levels per channel, 4-connected pieces of equal quantised colour,
// pieces smaller than a minimum area merged into the piece above (or to the left of)
// their first pixel, labels numbered in order of first appearance. Larger sizes mirror
// the picture 2 wide (2x) and 2 by 2 (4x) before segmenting, with the minimum area
// found for 1x, so regions and boundary grow with the area. A synthetic map of noisy
// rectangles is measured the same way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/core/StageSignals.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> colors;  // packed, one per pixel
};

Picture quantised(const qelv::Image& image, int shift) {
    Picture picture{image.getWidth(), image.getHeight(), {}};
    const std::size_t n = static_cast<std::size_t>(picture.width) * picture.height;
    picture.colors.resize(n);
    for (std::size_t p = 0; p < n; ++p)
        picture.colors[p] = qelv::SegmentedImage::packColor(static_cast<std::uint8_t>(image.red()[p] >> shift << shift),
                                                           static_cast<std::uint8_t>(image.green()[p] >> shift << shift),
                                                           static_cast<std::uint8_t>(image.blue()[p] >> shift << shift));
    return picture;
}

// Mirrored tiles, so that colours match across the seams.
Picture tiled(const Picture& source, int across, int down) {
    Picture picture{source.width * across, source.height * down, {}};
    picture.colors.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        const std::int32_t ty = y / source.height;
        const std::int32_t sy = ty % 2 == 0 ? y % source.height : source.height - 1 - y % source.height;
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::int32_t tx = x / source.width;
            const std::int32_t sx = tx % 2 == 0 ? x % source.width : source.width - 1 - x % source.width;
            picture.colors[static_cast<std::size_t>(y) * picture.width + x] =
                source.colors[static_cast<std::size_t>(sy) * source.width + sx];
        }
    }
    return picture;
}

struct LabelMap {
    std::unique_ptr<qelv::SegmentedImage> image;
    std::int32_t regions = 0;
};

std::int32_t findRoot(std::vector<std::int32_t>& parent, std::int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Pieces of equal colour; small pieces merged into a neighbour; at most `limit` labels,
// or an empty result when more remain.
LabelMap segment(const Picture& picture, std::int32_t minArea, std::int32_t limit) {
    const std::int32_t w = picture.width;
    const std::size_t n = static_cast<std::size_t>(w) * picture.height;
    std::vector<std::int32_t> piece(n, -1);
    std::vector<std::int32_t> size;
    std::vector<std::size_t> first;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (piece[start] >= 0) continue;
        const auto id = static_cast<std::int32_t>(size.size());
        size.push_back(0);
        first.push_back(start);
        piece[start] = id;
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            ++size[id];
            const std::size_t x = p % w;
            const std::size_t neighbours[4] = {x > 0 ? p - 1 : n, x + 1 < static_cast<std::size_t>(w) ? p + 1 : n,
                                               p >= static_cast<std::size_t>(w) ? p - w : n, p + w < n ? p + w : n};
            for (std::size_t q : neighbours)
                if (q < n && piece[q] < 0 && picture.colors[q] == picture.colors[p]) {
                    piece[q] = id;
                    stack.push_back(q);
                }
        }
    }
    std::vector<std::int32_t> parent(size.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (std::size_t id = 1; id < size.size(); ++id) {
        if (size[id] >= minArea) continue;
        const std::size_t p = first[id];
        // The pixel above (or to the left, on row 0) is in an earlier piece.
        const std::size_t neighbour = p >= static_cast<std::size_t>(w) ? p - w : p - 1;
        parent[findRoot(parent, static_cast<std::int32_t>(id))] = findRoot(parent, piece[neighbour]);
    }
    std::vector<std::int32_t> label(size.size(), 0);
    std::vector<qelv::Label> labels(n);
    std::vector<std::uint32_t> colors{0};
    for (std::size_t p = 0; p < n; ++p) {
        const std::int32_t root = findRoot(parent, piece[p]);
        if (label[root] == 0) {
            if (static_cast<std::int32_t>(colors.size()) > limit) return {};
            label[root] = static_cast<std::int32_t>(colors.size());
            colors.push_back(picture.colors[first[root]]);
        }
        labels[p] = static_cast<qelv::Label>(label[root]);
    }
    const auto regions = static_cast<std::int32_t>(colors.size() - 1);
    LabelMap map{std::make_unique<qelv::SegmentedImage>(w, picture.height, regions), regions};
    map.image->setLabels(labels.data());
    for (std::int32_t l = 0; l <= regions; ++l) map.image->setRegionColor(static_cast<qelv::Label>(l), colors[l]);
    return map;
}

// Rectangles of random colours over a plain ground, a fixed number per megapixel, then a
// little noise, so there are large and tiny regions.
Picture synthetic(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    Picture picture{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0)};
    std::mt19937 random(seed);
    const long rectangles = static_cast<long>(width) * height / 400;
    for (long r = 0; r < rectangles; ++r) {
        const std::int32_t x0 = std::uniform_int_distribution<std::int32_t>(0, width - 1)(random);
        const std::int32_t y0 = std::uniform_int_distribution<std::int32_t>(0, height - 1)(random);
        const std::int32_t x1 = std::min(width, x0 + std::uniform_int_distribution<std::int32_t>(2, 60)(random));
        const std::int32_t y1 = std::min(height, y0 + std::uniform_int_distribution<std::int32_t>(2, 60)(random));
        const std::uint32_t color = std::uniform_int_distribution<std::uint32_t>(1, 7)(random);
        for (std::int32_t y = y0; y < y1; ++y)
            std::fill_n(picture.colors.begin() + static_cast<std::ptrdiff_t>(y) * width + x0, x1 - x0, color);
    }
    for (std::size_t p = 0; p < picture.colors.size(); p += 97) picture.colors[p] = 8;
    return picture;
}

struct Timing {
    double ms = 0;
    std::size_t surfaces = 0;
    std::int32_t contours = 0;
    long long points = 0;
    long long references = 0;
    long long scanned = 0;  // stored contours a plain scan of the list would have tested
};

// Best of a few runs; each run extracts into a fresh list and surfaces array.
Timing timeExtraction(const qelv::SegmentedImage& image, int repeats) {
    Timing best;
    for (int r = 0; r < repeats; ++r) {
        std::vector<std::unique_ptr<qelv::Surface>> surfaces;
        qelv::ContourList contours;
        qelv::StageSignals signals;
        const auto start = Clock::now();
        qelv::ContourExtractor(image, surfaces, contours).run(signals);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (r == 0 || ms < best.ms) {
            best = Timing{ms, surfaces.size(), contours.size(), 0, 0};
            for (std::int32_t i = 0; i < contours.size(); ++i) best.points += contours.at(i).pointCount();
            // Replays the look-ups in trace order: a hit at position k costs k tests, a miss
            // the whole list as it was then.
            std::uint32_t stored = 0;
            for (const auto& surface : surfaces) {
                best.references += surface->contourCount();
                for (std::int32_t k = 0; k < surface->contourCount(); ++k) {
                    const std::uint32_t position = surface->contourAt(k);
                    if (position > stored) {
                        best.scanned += stored;
                        stored = position;
                    } else {
                        best.scanned += position;
                    }
                }
            }
        }
    }
    return best;
}

void report(const std::string& name, const char* scale, const LabelMap& map, const Timing& t) {
    const double mp = map.image->getWidth() * double(map.image->getHeight()) / 1e6;
    std::printf("%-36s %5s %10s %7.2f %8d %9d %11lld %10lld %9.1f %8.1f %7.1f %10.1f\n", name.c_str(), scale,
                (std::to_string(map.image->getWidth()) + "x" + std::to_string(map.image->getHeight())).c_str(), mp,
                map.regions, t.contours, t.points, t.references, t.ms, t.ms / mp, t.ms * 1e6 / double(t.points),
                double(t.scanned) / 1e6);
    std::fflush(stdout);
}

void measure(const std::string& name, const Picture& base, int repeats) {
    // The smallest minimum area that keeps the 4x map within the 16-bit label range.
    std::int32_t minArea = 1;
    while (!segment(base, minArea, 65535 / 4).image) minArea *= 2;
    const struct {
        const char* scale;
        int across;
        int down;
    } scales[] = {{"1x", 1, 1}, {"2x", 2, 1}, {"4x", 2, 2}};
    for (const auto& s : scales) {
        const LabelMap map = segment(tiled(base, s.across, s.down), minArea, 65535);
        if (!map.image) {
            std::printf("%-36s %5s  more than 65535 regions\n", name.c_str(), s.scale);
            continue;
        }
        report(name + " (min " + std::to_string(minArea) + ")", s.scale, map, timeExtraction(*map.image, repeats));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pictures(argv + 1, argv + argc);
    if (pictures.empty())
        for (const char* name : {"photo_ladybird.png", "illus_desert_large.png"})
            pictures.push_back(std::string(QELV_SOURCE_DIR "/../shared/images/") + name);

    // scan M: millions of stored contours a look-up by plain scan would have tested
    // (the indexed list tests about one per look-up).
    std::printf("%-36s %5s %10s %7s %8s %9s %11s %10s %9s %8s %7s %10s\n", "map", "scale", "size", "MP", "regions",
                "contours", "points", "refs", "ms", "ms/MP", "ns/pt", "scan M");
    for (const std::string& path : pictures) {
        qelv::Image image;
        if (image.load(path.c_str()) < 0) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            continue;
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (int shift : {6, 5}) measure(name + " q" + std::to_string(8 - shift) + "b", quantised(image, shift), 3);
    }
    measure("synthetic 2000x1500", synthetic(2000, 1500, 7u), 3);
    return 0;
}
