// Where a conversion's time goes: the engines run as the reentrant interface runs them
// (no region limit, no trace log), each stage timed on the conversion's thread, in
// milliseconds per megapixel, with the best of several runs per picture.
//   bench_stages [--runs N] [--threads N] [--decoder] PICTURE...   (threads of the first
//   touch, neighbour finding, contour tracing and fitting: 0 = as a conversion chooses them;
//   --decoder: PNG and JPEG files through the picture decoder, as the classic interface
//   reads them, instead of the libspng and libjpeg fast paths)
// Stages: decoding into colour planes (the planes and the label array first touched on
// the other threads meanwhile, as the converter reads a PNG or JPEG file), region growing,
// neighbour finding, merging (with the final labels and the renumbering), contour
// extraction, fitting, SVG export into memory. The progress observer marks the border
// between neighbour finding and merging: the first merge pass's first report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/export/SVGWriter.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/core/StageSignals.h"
#include "qelv/segmentation/LabelArray.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/segmentation/Segmenter.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

// The first report above 0 during simplify is the first merge pass.
struct MergeMark {
    Clock::time_point start{};
    static void observe(float fraction, void* context) {
        auto* self = static_cast<MergeMark*>(context);
        if (fraction > 0.0f && self->start == Clock::time_point{}) self->start = Clock::now();
    }
};

constexpr int kStages = 7;
const char* const kStageNames[kStages] = {"decode", "grow", "neighbours", "merge", "contours", "fitting", "svg"};

// One whole conversion; false when the picture cannot be read.
bool convertOnce(const std::string& path, qelv::PngDecoding png, int threads, double (&stageMs)[kStages], double& mp, int& grown,
                 int& surfaceCount) {
    const auto t0 = Clock::now();
    qelv::Image image;
    // As the converter reads a file: its planes and the label array first touched on the
    // threads while the rows are decoded.
    qelv::PreparedLabels labels;
    qelv::LoadOptions load;
    load.png = png;
    load.fastJpeg = png == qelv::PngDecoding::Fast;
    load.formatChoice = qelv::FormatChoice::ByContent;
    load.applyOrientation = true;
    load.threads = threads;
    load.sized = [&](std::int32_t width, std::int32_t height, std::int32_t busy) {
        labels.start(width * height, threads, busy);
    };
    qelv::EncodedPicture input;
    input.path = path.c_str();
    if (image.load(input, load) < 0) return false;
    mp = image.getWidth() * double(image.getHeight()) / 1e6;
    const auto t1 = Clock::now();

    qelv::StageSignals signals;
    qelv::SegmentationSettings settings;  // the defaults, no region limit
    settings.threads = threads;
    settings.preparedLabels = &labels;
    auto segmenter = std::make_unique<qelv::Segmenter>(image, settings, nullptr);
    grown = segmenter->segmentation(signals);
    const auto t2 = Clock::now();
    MergeMark mark;
    signals.setObserver(&MergeMark::observe, &mark);
    const int regions = segmenter->simplify(signals);
    signals.setObserver(nullptr, nullptr);
    auto segmented = std::make_unique<qelv::SegmentedImage>(image.getWidth(), image.getHeight(), regions);
    segmenter->getSegmentedImage(*segmented);
    segmenter.reset();
    const auto t4 = Clock::now();
    // A picture of one region has no merge pass: neighbour finding runs to the end.
    const auto t3 = mark.start == Clock::time_point{} ? t4 : mark.start;

    std::vector<std::unique_ptr<qelv::Surface>> surfaces;
    auto contours = std::make_unique<qelv::ContourList>();
    qelv::ContourExtractor(*segmented, surfaces, *contours, threads).run(signals);
    const auto t5 = Clock::now();
    qelv::VectorImage vector(surfaces, contours.get(), image.getWidth(), image.getHeight());
    vector.fitCurves(0.0f, 0.25f, 0.5f, signals, threads);
    contours.reset();
    const auto t6 = Clock::now();
    std::ostringstream svg;
    qelv::SVGWriter::write(vector, svg, nullptr, qelv::WriterOptions::classic());
    const auto t7 = Clock::now();
    surfaceCount = static_cast<int>(surfaces.size());

    const Clock::time_point marks[kStages + 1] = {t0, t1, t2, t3, t4, t5, t6, t7};
    for (int s = 0; s < kStages; ++s) stageMs[s] = ms(marks[s], marks[s + 1]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int threads = 0;
    qelv::PngDecoding png = qelv::PngDecoding::Fast;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--decoder") == 0) {
            png = qelv::PngDecoding::Decoder;
        } else {
            pictures.emplace_back(argv[i]);
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("ms/MP per stage, best of %d runs; PNG and JPEG through %s; first touch, neighbours, contours and fitting on %d threads (0 = "
                "by picture size, up to all %u cores), the other stages on one\n",
                runs, png == qelv::PngDecoding::Fast ? "libspng and libjpeg" : "the picture decoder", threads, cores);
    std::printf("%-22s %6s", "picture", "MP");
    for (const char* stage : kStageNames) std::printf(" %10s", stage);
    std::printf(" %10s %8s %8s\n", "total", "grown", "surfaces");
    for (const std::string& path : pictures) {
        double best[kStages];
        std::fill(std::begin(best), std::end(best), 1e300);
        double mp = 0, bestTotal = 1e300;
        int grown = 0, surfaces = 0;
        for (int r = 0; r < runs; ++r) {
            double stageMs[kStages];
            if (!convertOnce(path, png, threads, stageMs, mp, grown, surfaces)) break;
            double total = 0;
            for (int s = 0; s < kStages; ++s) {
                best[s] = std::min(best[s], stageMs[s]);
                total += stageMs[s];
            }
            bestTotal = std::min(bestTotal, total);
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (bestTotal == 1e300) {
            std::printf("%-22s unreadable\n", name.c_str());
            continue;
        }
        std::printf("%-22s %6.2f", name.c_str(), mp);
        for (const double stageBest : best) std::printf(" %10.1f", stageBest / mp);
        std::printf(" %10.1f %8d %8d\n", bestTotal / mp, grown, surfaces);
        std::fflush(stdout);
    }
    return 0;
}
