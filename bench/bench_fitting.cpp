// Times the curve fitting: long synthetic contours of growing length (digital circles,
// noisy staircases), then every contour of real pictures, segmented and extracted first.
// Prints milliseconds per 1000 contour points and segment counts.
//   bench_fitting [PICTURE...]   (default: the pictures in the repository)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/fitting/FittingFixtures.h"
#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/core/StageSignals.h"
#include "qelv/fitting/CurveFitter.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/segmentation/Segmenter.h"
#include "qelv/tracelog/TraceLog.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Fits one chain repeatedly for at least 200 ms (at least once) and returns ms per fit.
double timeFit(const qelv::test::Chain& chain, float absTolerance, float relFactor, std::size_t& segments) {
    // The clock is read after each fit, so a chain whose single fit takes longer than 200 ms is
    // fitted once, while a short one is averaged over many runs. Building the fitter and
    // simplifying both count towards the time.
    int runs = 0;
    const auto start = Clock::now();
    do {
        qelv::CurveFitter fitter(chain.xs.data(), chain.ys.data(), chain.count(), absTolerance, relFactor);
        fitter.simplifySegments(0.5f);
        segments = fitter.segments().size();
        ++runs;
    } while (msSince(start) < 200.0);
    return msSince(start) / runs;
}

void syntheticContours() {
    std::printf("Synthetic contours, LinearSimplify 0.5; defaults (AbsCurveFit 0, RelCurveFit 0.25) and a\n"
                "tight absolute tolerance (AbsCurveFit 0.5, RelCurveFit 0) that splits deeply\n");
    std::printf("%-24s %10s | %10s %10s %12s | %10s %10s %12s\n", "contour", "points", "segments", "ms", "ms/1000 pts",
                "segments", "ms", "ms/1000 pts");
    struct Shape { std::string name; qelv::test::Chain chain; };
    std::vector<Shape> shapes;
    // The radius grows tenfold from shape to shape, and so does the staircase length below. If the
    // cost is linear, the ms/1000 pts column stays level down the table; a rising column shows a
    // faster growth.
    for (const double r : {125.0, 1250.0, 12500.0, 125000.0}) {
        shapes.push_back({"circle r=" + std::to_string(static_cast<int>(r)),
                          qelv::test::circleArc(r + 2, r + 2, r, 0, 2 * 3.14159265358979)});
    }
    for (const std::int32_t n : {1000, 10000, 100000, 1000000}) {
        shapes.push_back({"staircase n=" + std::to_string(n), qelv::test::noisyStaircase(n, 12345)});
    }
    for (const Shape& s : shapes) {
        // timeFit fills both counts through its reference parameter, so each call must come before
        // the row is printed.
        std::size_t segments = 0, tightSegments = 0;
        const double ms = timeFit(s.chain, 0.0f, 0.25f, segments);
        const double tightMs = timeFit(s.chain, 0.5f, 0.0f, tightSegments);
        std::printf("%-24s %10d | %10zu %10.3f %12.4f | %10zu %10.3f %12.4f\n", s.name.c_str(), s.chain.count(), segments, ms,
                    ms * 1000.0 / s.chain.count(), tightSegments, tightMs, tightMs * 1000.0 / s.chain.count());
    }
}

// The two steps that every range of three or more steps pays for, timed on one whole
// contour: the least-squares segment and the error measure with its Newton refinement.
void stepCosts() {
    std::printf("\nCost per point of a range (whole staircase of n points as one range)\n");
    std::printf("%-12s %16s %16s\n", "n", "least squares ns", "error measure ns");
    for (const std::int32_t n : {1000, 100000}) {
        const qelv::test::Chain chain = qelv::test::noisyStaircase(n, 12345);
        // A huge tolerance: the constructor fits one range and stops.
        const qelv::CurveFitter fitter(chain.xs.data(), chain.ys.data(), n, 1e9f, 0.0f);
        // Both loops below depend on this segment: the first compares its repeated fits with it,
        // the second measures its distance from the contour.
        const qelv::BezierSegment segment = fitter.fitLeastSquares(0, n - 1);
        int runs = 0;
        auto start = Clock::now();
        do {
            // The same range must give the same end point on each pass. Comparing p3 checks that
            // and also uses the result, so the compiler has a reason to keep the fit.
            const qelv::BezierSegment s = fitter.fitLeastSquares(0, n - 1);
            if (!(s.p3 == segment.p3)) std::printf("unstable result\n");
            ++runs;
        } while (msSince(start) < 200.0);
        // Milliseconds times 1e6 are nanoseconds, shared out over runs and points: 200 ms for 1000
        // runs over n = 1000 points is 200 ns per point.
        const double lsNs = msSince(start) * 1e6 / runs / n;
        runs = 0;
        double sink = 0.0;
        start = Clock::now();
        do {
            sink += fitter.maxError(segment, 0, n - 1).first;
            ++runs;
        } while (msSince(start) < 200.0);
        const double errNs = msSince(start) * 1e6 / runs / n;
        // The sign of sink decides what the last %s prints, which keeps the error sums in use so
        // that the measuring loop cannot be optimised away.
        std::printf("%-12d %16.1f %16.1f%s\n", n, lsNs, errNs, sink < 0 ? " " : "");
    }
}

void pictureContours(const std::string& path) {
    qelv::Image image;
    if (image.load(path.c_str()) < 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return;
    }
    qelv::StageSignals signals;
    qelv::Segmenter segmenter(image, {30, 150, 10}, &qelv::processLog());
    segmenter.segmentation(signals);
    // simplify returns the number of regions left after merging. The segmented image is sized with
    // it, so this has to run before getSegmentedImage.
    const std::int32_t regions = segmenter.simplify(signals);
    qelv::SegmentedImage segmented(image.getWidth(), image.getHeight(), regions);
    segmenter.getSegmentedImage(segmented);

    std::vector<std::unique_ptr<qelv::Surface>> surfaces;
    qelv::ContourList contours;
    {
        // The extractor has a block of its own, so it is destroyed before fitting starts. Its
        // results stay in surfaces and contours, which are declared outside.
        qelv::ContourExtractor extractor(segmented, surfaces, contours);
        extractor.run(signals);
    }
    std::int64_t points = 0;
    for (std::int32_t i = 0; i < contours.size(); ++i) points += contours.at(i).pointCount();

    qelv::VectorImage vector(surfaces, &contours, image.getWidth(), image.getHeight());
    // The clock starts after segmentation, extraction and the construction of the VectorImage, so
    // the time covers fitCurves alone.
    const auto start = Clock::now();
    // These are the same settings as the first half of the synthetic table: absolute tolerance 0,
    // relative 0.25, simplification 0.5. The two ms/1000 pts figures can therefore be compared.
    vector.fitCurves(0.0f, 0.25f, 0.5f, signals);
    const double ms = msSince(start);
    std::int64_t segments = 0;
    for (std::int32_t i = 0; i < vector.contourCount(); ++i) segments += static_cast<std::int64_t>(vector.fittedContour(i).segments.size());

    const double mp = image.getWidth() * static_cast<double>(image.getHeight()) / 1e6;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name is
    // kept whole.
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf("%-26s %9.3f %8d %9d %10lld %10lld %10.2f %10.2f %12.4f\n", name.c_str(), mp, regions, contours.size(),
                static_cast<long long>(points), static_cast<long long>(segments), ms, ms / mp,
                points > 0 ? ms * 1000.0 / static_cast<double>(points) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    syntheticContours();
    stepCosts();

    std::vector<std::string> pictures(argv + 1, argv + argc);
    if (pictures.empty()) {
        // The names are joined to the source directory set at build time, so the defaults are
        // found from whatever directory the benchmark is started in.
        for (const char* name : {"tests/data/rose.png", "tests/data/text.png", "examples/logo.png"}) {
            pictures.push_back(std::string(QELV_SOURCE_DIR "/") + name);
        }
    }
    std::printf("\nContours of real pictures (segmented with 30 / 150 / 10, fitted with the defaults)\n");
    std::printf("%-26s %9s %8s %9s %10s %10s %10s %10s %12s\n", "picture", "MP", "regions", "contours", "points",
                "segments", "fit ms", "ms/MP", "ms/1000 pts");
    for (const std::string& path : pictures) pictureContours(path);
    return 0;
}
