// Where a conversion's time goes: each stage of the classic run, timed on the conversion's
// own thread, in milliseconds per megapixel, with the best of several runs per picture.
//   bench_stages [--runs N] PICTURE...
// Stages: decoding into colour planes, region growing, neighbour finding, merging (with
// its trace lines, the final labels and the renumbering), contour extraction, fitting,
// SVG export. The progress
// observer marks the borders: growing ends when merging's stage reports its first 0,
// neighbour finding when the first merge pass reports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qelv.h"
#include "qelv/interface/ConversionState.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

struct StageMarks {
    Clock::time_point growingEnd{};
    Clock::time_point neighboursEnd{};
    Clock::time_point fittingStart{};
    static void observe(float fraction, void* context) {
        auto* self = static_cast<StageMarks*>(context);
        const std::int32_t status = qelv::conversionState().status.load();
        const Clock::time_point now = Clock::now();
        if (status == qelv::kStatusSimplifying) {
            if (self->growingEnd == Clock::time_point{}) self->growingEnd = now;
            if (fraction > 0.0f && self->neighboursEnd == Clock::time_point{}) self->neighboursEnd = now;
        }
        if (status == qelv::kStatusFitting && self->fittingStart == Clock::time_point{}) self->fittingStart = now;
    }
};

constexpr int kStages = 7;
const char* const kStageNames[kStages] = {"decode", "grow", "neighbours", "merge", "contours", "fitting", "svg"};

// One whole conversion; false when a stage failed.
bool convertOnce(const std::string& path, double (&stageMs)[kStages], double& mp, int& regions, int& surfaces) {
    auto& state = qelv::conversionState();
    const auto openStart = Clock::now();
    if (QELV_Open(path.c_str()) < 0) return false;
    const auto segStart = Clock::now();
    mp = state.width * double(state.height) / 1e6;

    StageMarks marks;
    state.signals.setObserver(&StageMarks::observe, &marks);
    regions = qelv::runSegmentation(state);
    const auto segEnd = Clock::now();
    surfaces = QELV_Vectorize();
    const auto vecEnd = Clock::now();
    state.signals.setObserver(nullptr, nullptr);
    if (regions < 0 || surfaces < 0 || marks.fittingStart == Clock::time_point{}) return false;
    // A picture of one region has no merge pass: neighbour finding runs to the end.
    if (marks.neighboursEnd == Clock::time_point{}) marks.neighboursEnd = segEnd;

    QELV_ExportSVG("bench_stages.svg");
    const auto svgEnd = Clock::now();
    std::remove("bench_stages.svg");
    QELV_Free();

    stageMs[0] = ms(openStart, segStart);
    stageMs[1] = ms(segStart, marks.growingEnd);
    stageMs[2] = ms(marks.growingEnd, marks.neighboursEnd);
    stageMs[3] = ms(marks.neighboursEnd, segEnd);
    stageMs[4] = ms(segEnd, marks.fittingStart);
    stageMs[5] = ms(marks.fittingStart, vecEnd);
    stageMs[6] = ms(vecEnd, svgEnd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            pictures.emplace_back(argv[i]);
        }
    }
    std::printf("ms/MP per stage, best of %d runs; %u hardware threads\n", runs, std::thread::hardware_concurrency());
    std::printf("%-22s %6s", "picture", "MP");
    for (const char* stage : kStageNames) std::printf(" %10s", stage);
    std::printf(" %10s %8s %8s\n", "total", "regions", "surfaces");
    for (const std::string& path : pictures) {
        double best[kStages];
        std::fill(std::begin(best), std::end(best), 1e300);
        double mp = 0, bestTotal = 1e300;
        int regions = 0, surfaces = 0;
        for (int r = 0; r < runs; ++r) {
            double stageMs[kStages];
            if (!convertOnce(path, stageMs, mp, regions, surfaces)) break;
            double total = 0;
            for (int s = 0; s < kStages; ++s) {
                best[s] = std::min(best[s], stageMs[s]);
                total += stageMs[s];
            }
            bestTotal = std::min(bestTotal, total);
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (bestTotal == 1e300) {
            std::printf("%-22s refused or unreadable\n", name.c_str());
            QELV_Free();
            continue;
        }
        std::printf("%-22s %6.2f", name.c_str(), mp);
        for (const double stageBest : best) std::printf(" %10.1f", stageBest / mp);
        std::printf(" %10.1f %8d %8d\n", bestTotal / mp, regions, surfaces);
        std::fflush(stdout);
    }
    return 0;
}
