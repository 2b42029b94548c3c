// Helpers for the contour tests: label maps drawn as ASCII art, one extraction run held
// in one object, and the checks every extraction result must pass.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/core/StageSignals.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv::test {

using Art = std::vector<std::string>;
using Points = std::vector<GridPoint>;

inline std::string describe(const Points& points) {
    std::ostringstream out;
    for (std::size_t k = 0; k < points.size(); ++k) out << (k ? "->" : "") << "(" << points[k].x << "," << points[k].y << ")";
    return out.str();
}

inline Points pointsOf(const Contour& contour) {
    Points points;
    for (std::int32_t k = 0; k < contour.pointCount(); ++k) points.push_back(contour.pointAt(k));
    return points;
}

inline std::unique_ptr<Contour> contourOf(const Points& points) {
    auto contour = std::make_unique<Contour>();
    for (const GridPoint& p : points) contour->append(p);
    return contour;
}

// Colour given to a label in the test maps, so surfaces can be told apart by colour.
inline std::uint32_t colorOfLabel(std::uint32_t label) { return 0x10000u + label * 7u; }

// Each distinct character becomes a label, numbered 1, 2, ... in order of first
// appearance row by row, as segmentation numbers its regions.
inline std::unique_ptr<SegmentedImage> imageFromArt(const Art& art) {
    const auto height = static_cast<std::int32_t>(art.size());
    const auto width = height == 0 ? 0 : static_cast<std::int32_t>(art[0].size());
    std::map<char, qelv::Label> labelOf;
    std::vector<qelv::Label> labels;
    for (const std::string& row : art) {
        EXPECT_EQ(static_cast<std::int32_t>(row.size()), width) << "ragged art";
        for (char c : row) {
            auto [it, added] = labelOf.emplace(c, static_cast<qelv::Label>(labelOf.size() + 1));
            labels.push_back(it->second);
        }
    }
    auto image = std::make_unique<SegmentedImage>(width, height, static_cast<std::int32_t>(labelOf.size()));
    if (!labels.empty()) image->setLabels(labels.data());
    for (std::uint32_t label = 0; label <= labelOf.size(); ++label)
        image->setRegionColor(static_cast<qelv::Label>(label), colorOfLabel(label));
    return image;
}

inline std::unique_ptr<SegmentedImage> imageFromLabels(std::int32_t width, std::int32_t height,
                                                       const std::vector<qelv::Label>& labels,
                                                       std::int32_t regionCount) {
    auto image = std::make_unique<SegmentedImage>(width, height, regionCount);
    if (!labels.empty()) image->setLabels(labels.data());
    for (std::int32_t label = 0; label <= regionCount; ++label)
        image->setRegionColor(static_cast<qelv::Label>(label), colorOfLabel(static_cast<std::uint32_t>(label)));
    return image;
}

// One extraction: the image, its surfaces and its contour list.
struct Extraction {
    std::unique_ptr<SegmentedImage> image;
    std::vector<std::unique_ptr<Surface>> surfaces;
    std::unique_ptr<ContourList> contours = std::make_unique<ContourList>();
    StageSignals signals;
    std::int32_t threads = 0;  // as the extractor takes it: 0 = chosen by the picture's size

    explicit Extraction(std::unique_ptr<SegmentedImage> source) : image(std::move(source)) {}
    void run() { ContourExtractor(*image, surfaces, *contours, threads).run(signals); }

    Points contourPoints(std::uint32_t position) const { return pointsOf(contours->at(static_cast<std::int32_t>(position) - 1)); }
    // Surface k's references as (position, forward) pairs.
    std::vector<std::pair<std::uint32_t, int>> refs(std::size_t k) const {
        std::vector<std::pair<std::uint32_t, int>> out;
        for (std::int32_t i = 0; i < surfaces[k]->contourCount(); ++i)
            out.emplace_back(surfaces[k]->contourAt(i), surfaces[k]->isForward(i));
        return out;
    }
};

// The same surfaces (colours, references, directions) and the same stored contours, or
// the first difference.
inline ::testing::AssertionResult sameExtraction(const Extraction& run, const Extraction& expected) {
    if (run.surfaces.size() != expected.surfaces.size())
        return ::testing::AssertionFailure() << run.surfaces.size() << " surfaces, expected " << expected.surfaces.size();
    for (std::size_t k = 0; k < run.surfaces.size(); ++k)
        if (run.surfaces[k]->color() != expected.surfaces[k]->color() || run.refs(k) != expected.refs(k))
            return ::testing::AssertionFailure() << "surface " << k << " differs";
    if (run.contours->size() != expected.contours->size())
        return ::testing::AssertionFailure() << run.contours->size() << " contours, expected " << expected.contours->size();
    for (std::int32_t i = 0; i < run.contours->size(); ++i)
        if (pointsOf(run.contours->at(i)) != pointsOf(expected.contours->at(i)))
            return ::testing::AssertionFailure() << "contour " << i + 1 << " differs";
    return ::testing::AssertionSuccess();
}

inline std::unique_ptr<Extraction> extract(std::unique_ptr<SegmentedImage> image) {
    auto run = std::make_unique<Extraction>(std::move(image));
    run->run();
    return run;
}

inline std::unique_ptr<Extraction> extract(const Art& art) { return extract(imageFromArt(art)); }

// The closed loop of surface k: its contours walked in their flagged directions, joined
// at the shared nodes. Fails when a reference is out of range or the chains do not join
// end to end, or the last does not end where the first starts.
inline ::testing::AssertionResult surfaceLoop(const Extraction& run, std::size_t k, Points& loop) {
    loop.clear();
    const Surface& surface = *run.surfaces[k];
    if (surface.contourCount() < 1) return ::testing::AssertionFailure() << "surface " << k << " has no contour";
    for (std::int32_t i = 0; i < surface.contourCount(); ++i) {
        const std::uint32_t position = surface.contourAt(i);
        if (position < 1 || position > static_cast<std::uint32_t>(run.contours->size()))
            return ::testing::AssertionFailure() << "surface " << k << " refers to position " << position;
        Points chain = pointsOf(run.contours->at(static_cast<std::int32_t>(position) - 1));
        if (surface.isForward(i) == 0) std::reverse(chain.begin(), chain.end());
        else if (surface.isForward(i) != 1)
            return ::testing::AssertionFailure() << "surface " << k << " flag " << int{surface.isForward(i)};
        if (!loop.empty() && !(loop.back() == chain.front()))
            return ::testing::AssertionFailure() << "surface " << k << " reference " << i << " starts at "
                                                 << describe({chain.front()}) << ", previous ends at " << describe({loop.back()});
        loop.insert(loop.end(), chain.begin() + (loop.empty() ? 0 : 1), chain.end());
    }
    if (!(loop.front() == loop.back()))
        return ::testing::AssertionFailure() << "surface " << k << " loop does not close: " << describe(loop);
    return ::testing::AssertionSuccess();
}

// Twice the signed area of a closed loop; positive for clockwise travel with y downward.
inline long long doubleArea(const Points& loop) {
    long long sum = 0;
    for (std::size_t i = 0; i + 1 < loop.size(); ++i)
        sum += static_cast<long long>(loop[i].x) * loop[i + 1].y - static_cast<long long>(loop[i + 1].x) * loop[i].y;
    return sum;
}

// The invariants every extraction must keep: each stored chain steps one crack at a time
// and lies on the grid, every surface's loop closes and runs clockwise, and each position
// is used by at most two surfaces, at most once forward (by the earlier surface) and
// once reversed.
inline ::testing::AssertionResult checkInvariants(const Extraction& run) {
    const std::int32_t w = run.image->getWidth();
    const std::int32_t h = run.image->getHeight();
    for (std::int32_t i = 0; i < run.contours->size(); ++i) {
        const Points chain = pointsOf(run.contours->at(i));
        if (chain.size() < 2) return ::testing::AssertionFailure() << "contour " << i + 1 << " has " << chain.size() << " points";
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const GridPoint p = chain[k];
            if (p.x < 0 || p.x > w || p.y < 0 || p.y > h)
                return ::testing::AssertionFailure() << "contour " << i + 1 << " leaves the grid: " << describe(chain);
            if (k > 0 && std::abs(p.x - chain[k - 1].x) + std::abs(p.y - chain[k - 1].y) != 1)
                return ::testing::AssertionFailure() << "contour " << i + 1 << " jumps: " << describe(chain);
        }
    }
    std::vector<int> forwardUser(static_cast<std::size_t>(run.contours->size()) + 1, -1);
    std::vector<int> reversedUser(forwardUser.size(), -1);
    for (std::size_t k = 0; k < run.surfaces.size(); ++k) {
        Points loop;
        if (auto joined = surfaceLoop(run, k, loop); !joined) return joined;
        if (doubleArea(loop) <= 0)
            return ::testing::AssertionFailure() << "surface " << k << " is not clockwise: " << describe(loop);
        for (std::int32_t i = 0; i < run.surfaces[k]->contourCount(); ++i) {
            const std::uint32_t position = run.surfaces[k]->contourAt(i);
            auto& user = run.surfaces[k]->isForward(i) ? forwardUser[position] : reversedUser[position];
            if (user != -1)
                return ::testing::AssertionFailure() << "position " << position << " used twice in one direction, by surfaces "
                                                     << user << " and " << k;
            user = static_cast<int>(k);
        }
    }
    for (std::size_t position = 1; position < forwardUser.size(); ++position) {
        if (forwardUser[position] == -1)
            return ::testing::AssertionFailure() << "contour " << position << " is stored but never used forward";
        if (reversedUser[position] != -1 && reversedUser[position] <= forwardUser[position])
            return ::testing::AssertionFailure() << "contour " << position << " reversed by surface " << reversedUser[position]
                                                 << ", not later than its forward user " << forwardUser[position];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qelv::test
