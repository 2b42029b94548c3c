// Pictures drawn as ASCII art, label maps read back as ASCII art, and the trace log of
// the test process, for the segmentation tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelv/core/StageSignals.h"
#include "qelv/core/Status.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/segmentation/Segmenter.h"
#include "qelv/segmentation/SegmenterProbe.h"
#include "qelv/tracelog/TraceLog.h"

namespace qelv::test {

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
};
using Palette = std::map<char, Rgb>;

// One character per pixel, top row first; every character must be in the palette.
inline Image pictureFromArt(const std::vector<std::string>& art, const Palette& palette) {
    std::vector<std::uint8_t> rgb;
    for (const std::string& row : art)
        for (char c : row) {
            const Rgb colour = palette.at(c);
            rgb.insert(rgb.end(), {colour.red, colour.green, colour.blue});
        }
    Image image;
    image.import(rgb.data(), static_cast<std::int32_t>(art.size()), static_cast<std::int32_t>(art.front().size()));
    return image;
}

inline Image pictureFromRgb(const std::vector<std::uint8_t>& rgb, std::int32_t width, std::int32_t height) {
    Image image;
    image.import(rgb.data(), height, width);
    return image;
}

// Labels 1..9 as digits, 10.. as letters from 'a'; 0 as '.'.
inline char labelChar(qelv::Label label) {
    if (label == 0) return '.';
    return label < 10 ? static_cast<char>('0' + label) : static_cast<char>('a' + label - 10);
}

inline std::vector<std::string> labelArt(const SegmentedImage& result) {
    std::vector<std::string> art;
    for (std::int32_t y = 0; y < result.getHeight(); ++y) {
        std::string row;
        for (std::int32_t x = 0; x < result.getWidth(); ++x) row += labelChar(result.getLabel(x, y));
        art.push_back(row);
    }
    return art;
}

// The engine's own labels (before renumbering, or after merging).
inline std::vector<std::string> rawLabelArt(const SegmenterProbe& inspect, std::int32_t width, std::int32_t height) {
    std::vector<std::string> art;
    for (std::int32_t y = 0; y < height; ++y) {
        std::string row;
        for (std::int32_t x = 0; x < width; ++x) row += labelChar(inspect.label(y * width + x));
        art.push_back(row);
    }
    return art;
}

inline std::string joined(const std::vector<std::string>& art) {
    std::string text;
    for (const auto& row : art) text += row + "\n";
    return text;
}

struct Thresholds {
    std::int16_t low = 30;
    std::int16_t high = 150;
    std::int32_t minimumArea = 10;
};

struct FullRun {
    std::int32_t grown = 0;
    std::int32_t merged = 0;
    std::unique_ptr<SegmentedImage> result;
};

// Segmentation, simplification and read-out, as a conversion runs them.
inline FullRun segmentFully(const Image& image, Thresholds t = {}) {
    StageSignals signals;
    Segmenter segmenter(image, {t.low, t.high, t.minimumArea}, &processLog());
    FullRun run;
    run.grown = segmenter.segmentation(signals);
    run.merged = segmenter.simplify(signals);
    run.result = std::make_unique<SegmentedImage>(image.getWidth(), image.getHeight(), run.merged);
    segmenter.getSegmentedImage(*run.result);
    return run;
}

// The trace of this process without its banner, closing lines without their duration.
inline std::vector<std::string> traceLines() {
    std::ifstream in("qelvlogs.txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
#if defined(_WIN32)
        // Written in text mode: on Windows each line ends in carriage return, line feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        else line += " [no carriage return]";
#endif
        // A closing line ends with its duration, " (  0 s)".
        const std::size_t open = line.rfind(" (");
        if (line.find("< ") != std::string::npos && open != std::string::npos && line.ends_with(" s)"))
            line.erase(open);
        lines.push_back(line);
    }
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

// Collects every progress report; optionally cancels at the report numbered cancelAt (0-based).
struct ProgressRecorder {
    std::vector<float> values;
    long cancelAt = -1;
    StageSignals* signals = nullptr;

    void attach(StageSignals& s) {
        signals = &s;
        s.setObserver(&ProgressRecorder::observe, this);
    }
    static void observe(float fraction, void* context) {
        auto* self = static_cast<ProgressRecorder*>(context);
        if (static_cast<long>(self->values.size()) == self->cancelAt) self->signals->requestCancel();
        self->values.push_back(fraction);
    }
};

}  // namespace qelv::test
