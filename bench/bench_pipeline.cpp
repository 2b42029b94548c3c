// Times a whole conversion stage by stage on real pictures and prints milliseconds per
// megapixel, region, surface, contour and segment counts.
//   bench_pipeline [PICTURE...]   (default: the large pictures beside the repository)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "qelv.h"
#include "qelv/contours/Surface.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Records when the run moves from contour extraction to fitting.
struct StageClock {
    Clock::time_point fittingStart{};
    static void observe(float, void* context) {
        auto* self = static_cast<StageClock*>(context);
        if (self->fittingStart == Clock::time_point{} && qelv::conversionState().status.load() == qelv::kStatusFitting)
            self->fittingStart = Clock::now();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pictures(argv + 1, argv + argc);
    if (pictures.empty())
        for (const char* name : {"photo_ladybird.png", "illus_desert_large.png", "clip_imagemagick_logo.png"})
            pictures.push_back(std::string(QELV_SOURCE_DIR "/../shared/images/") + name);

    std::printf("%-28s %7s %9s %9s %9s %9s %9s %9s %8s %8s %9s\n", "picture", "MP", "open", "segment",
                "contours", "fitting", "svg", "total", "regions", "surfaces", "segments");
    std::printf("%-28s %7s %9s %9s %9s %9s %9s %9s\n", "", "", "ms/MP", "ms/MP", "ms/MP", "ms/MP", "ms/MP", "ms/MP");
    for (const std::string& path : pictures) {
        auto& state = qelv::conversionState();
        const auto openStart = Clock::now();
        if (QELV_Open(path.c_str()) < 0) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            continue;
        }
        const double openMs = msSince(openStart);
        const double mp = state.width * double(state.height) / 1e6;

        const auto segStart = Clock::now();
        const int regions = qelv::runSegmentation(state);  // the objects are linked in: no decorated export here
        const double segMs = msSince(segStart);

        StageClock stages;
        state.signals.setObserver(&StageClock::observe, &stages);
        const auto vecStart = Clock::now();
        const int surfaces = QELV_Vectorize();
        const auto vecEnd = Clock::now();
        state.signals.setObserver(nullptr, nullptr);
        if (surfaces < 0 || stages.fittingStart == Clock::time_point{}) {
            std::fprintf(stderr, "%s: conversion failed (%d)\n", path.c_str(), surfaces);
            continue;
        }
        const double contourMs = std::chrono::duration<double, std::milli>(stages.fittingStart - vecStart).count();
        const double fitMs = std::chrono::duration<double, std::milli>(vecEnd - stages.fittingStart).count();

        const auto svgStart = Clock::now();
        QELV_ExportSVG("bench_pipeline.svg");
        const double svgMs = msSince(svgStart);
        std::remove("bench_pipeline.svg");

        long segments = 0;
        for (int i = 0; i < state.vectorImage->contourCount(); ++i)
            segments += static_cast<long>(state.vectorImage->fittedContour(i).segments.size());
        const double total = openMs + segMs + contourMs + fitMs + svgMs;
        std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %7.2f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8d %8d %9ld\n", name.c_str(), mp, openMs / mp,
                    segMs / mp, contourMs / mp, fitMs / mp, svgMs / mp, total / mp, regions, surfaces, segments);
        std::fflush(stdout);
        QELV_Free();
    }
    return 0;
}
