// The classic engine: the process-wide QELV_* functions, exactly as a classic client
// calls them (the library's region limit and trace log included).
#include <atomic>
#include <cassert>

#include "ConversionSteps.h"
#include "Interrupts.h"
#include "PictureConversion.h"
#include "qelv.h"

namespace qelv::cli {
namespace {

WriteResult exportTo(OutputFormat format, const std::string& path) {
    int result = QELV_ERROR_INPUT_MISSING;
    switch (format) {
        case OutputFormat::SVG: result = QELV_ExportSVG(path.c_str()); break;
        case OutputFormat::EPS: result = QELV_ExportEPS(path.c_str()); break;
        case OutputFormat::PS: result = QELV_ExportPS(path.c_str()); break;
        case OutputFormat::PDF: return WriteResult::Unwritable;  // refused with --classic before any work
    }
    if (result == 0) return WriteResult::Written;
    return result == QELV_ERROR_OUTPUT_UNWRITABLE ? WriteResult::Unwritable : WriteResult::NothingToWrite;
}

// The classic interface cannot call back: the display thread polls its status and
// progress, and forwards a cancel request on every tick (a request that reached the
// library just before a run started would be cleared by that run).
PictureWatch::Hooks classicHooks() {
    return {[](PictureWatch& watch) {
                const int status = QELV_GetStatus();
                if (status >= QELV_STATUS_SEGMENTATION && status <= QELV_STATUS_FITTING)
                    watch.publish(status - QELV_STATUS_SEGMENTATION + 1, QELV_GetProgress(),
                                  static_cast<float>(QELV_GetGlobalProgress()) / 100.0f);
            },
            [] { QELV_Cancel(); }};
}

std::atomic<int> classicConverters{0};

class ClassicConverter final : public Converter {
public:
    ClassicConverter(const Tuning& tuning, std::size_t slot) : tuning_(tuning), slot_(slot) {
        [[maybe_unused]] const int before = classicConverters.fetch_add(1);
        assert(before == 0 && "the classic library holds one conversion per process");
        if (tuning.lowColorThreshold) QELV_SetLowColorThreshold(*tuning.lowColorThreshold);
        if (tuning.hiColorThreshold) QELV_SetHiColorThreshold(*tuning.hiColorThreshold);
        if (tuning.minimumArea) QELV_SetMinimumArea(*tuning.minimumArea);
        if (tuning.absCurveFit) QELV_SetAbsoluteCurveFit(*tuning.absCurveFit);
        if (tuning.relCurveFit) QELV_SetRelativeCurveFit(*tuning.relCurveFit);
        if (tuning.linearSimplify) QELV_SetLinearSimplify(*tuning.linearSimplify);
    }
    ~ClassicConverter() override { classicConverters.fetch_sub(1); }

    PictureReport convert(const Job& job, PictureWatch& watch) override {
        PictureReport report;
        report.input = job.input;
        const Clock::time_point start = Clock::now();
        runSteps(job, watch, report);
        QELV_Free();  // the picture and its results go before the next picture comes
        report.secondsTotal = secondsSince(start);
        return report;
    }

private:
    // The steps of one conversion; each early return leaves the reason in the report.
    void runSteps(const Job& job, PictureWatch& watch, PictureReport& report) {
        std::vector<StagedOutput> staged;
        if (!prepareFiles(job, staged, report)) return;

        Clock::time_point step = Clock::now();
        const int bytes = QELV_Open(job.input.c_str());
        report.secondsOpen = secondsSince(step);
        if (interrupted()) {
            cancel(report, staged, slot_);
            return;
        }
        if (bytes < 0) {
            report.errors.push_back(job.input + ": " + unreadableReason(job.input));
            return;
        }
        // The classic interface gives the byte count only, not the sides.
        report.pixels = bytes / 3;

        int regions = 0;
        int surfaces = 0;
        watch.attach(classicHooks());
        // Segmentation first, on its own, for the region count; QELV_Vectorize then finds
        // the segmentation up to date and goes on with the contours.
        step = Clock::now();
        regions = QELV_Segmentation();
        report.secondsSegmentation = secondsSince(step);
        if (regions >= 0 && !interrupted()) {
            step = Clock::now();
            surfaces = QELV_Vectorize();
            report.secondsVectorization = secondsSince(step);
        }
        // No other library function may run while the display thread polls.
        watch.detach();
        // A run that completed although a signal came counts as cancelled too: the user asked.
        if (interrupted() || regions == QELV_ERROR_CANCELLED || surfaces == QELV_ERROR_CANCELLED) {
            cancel(report, staged, slot_);
            return;
        }
        if (regions == QELV_ERROR_FAILED || surfaces == QELV_ERROR_FAILED) {
            report.errors.push_back(tooManyRegions(job.input, QELV_REGION_LIMIT, tuning_));
            return;
        }
        if (regions < 0 || surfaces < 0) {
            report.errors.push_back(job.input + ": the library found no picture to convert (status " +
                                    std::to_string(QELV_GetStatus()) + ")");
            return;
        }
        report.regions = regions;
        report.surfaces = surfaces;

        // No DocumentWriter: the parser refuses -o - with --classic.
        writeOutputs(job, staged, slot_, exportTo, nullptr, report);
    }

    Tuning tuning_;
    std::size_t slot_;
};

}  // namespace

std::unique_ptr<Converter> makeClassicConverter(const Tuning& tuning, std::size_t slot) {
    return std::make_unique<ClassicConverter>(tuning, slot);
}

}  // namespace qelv::cli
