// qelv_converter: one conversion at a time per object, through the same stages as the
// classic runs (ConversionStages), with no trace log and no process-wide state.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "qelv/contours/Contour.h"
#include "qelv/contours/Surface.h"
#include "qelv/converter/ConverterObjects.h"
#include "qelv/converter/PictureInput.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/pipeline/ConversionStages.h"
#include "qelv/segmentation/ConversionMemory.h"
#include "qelv/segmentation/LabelArray.h"
#include "qelv/segmentation/SegmentedImage.h"

qelv_result::qelv_result() = default;
qelv_result::~qelv_result() = default;

namespace qelv {
namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// Share of the whole conversion done when each stage starts, and each stage's weight:
// the stage weights of the classic interface's global progress.
constexpr float kStageStart[5] = {0.0f, 0.0f, 0.1f, 0.5f, 0.9f};
constexpr float kStageWeight[5] = {0.0f, 0.1f, 0.4f, 0.4f, 0.1f};
// The callback hears of a stage's progress in steps of about this size.
constexpr float kReportStep = 0.001f;
// Stage 1's fraction where the reading ends and the growing begins.
constexpr float kReadShare = QELV_STAGE_GROWING_READ_SHARE;
static_assert(kReadShare > 0.0f && kReadShare < 1.0f);

// Turns stage starts, the reading's progress and the engines' progress stores into the
// caller's callback, and a non-zero answer into a cancel request. Stage 1 starts with the
// reading, which takes its fractions below kReadShare; the growing takes the rest.
class ProgressRelay final : public StageListener {
public:
    explicit ProgressRelay(qelv_converter& converter) : converter_(converter) {
        if (converter_.progress != nullptr) converter_.signals.setObserver(&ProgressRelay::observe, this);
    }
    ~ProgressRelay() { converter_.signals.setObserver(nullptr, nullptr); }
    ProgressRelay(const ProgressRelay&) = delete;
    ProgressRelay& operator=(const ProgressRelay&) = delete;

    void stageStarted(Stage stage) override {
        if (stage == Stage::Growing && stage_ == static_cast<int>(Stage::Growing)) return;  // begun with the reading
        if (stage_ != 0) tell(1.0f);  // the stage before is complete
        stage_ = static_cast<int>(stage);
        tell(0.0f);
    }

    void readingStarted() {
        stageStarted(Stage::Growing);
        reading_ = true;
    }
    // fraction: of the input read so far, 0..1. Only readingDone reaches kReadShare: a
    // decoder may have read all of its input long before its pixels are complete.
    void read(float fraction) {
        if (reading_ && kReadShare * fraction >= told_ + kReportStep)
            tell(std::min(kReadShare * fraction, std::nextafter(kReadShare, 0.0f)));
    }
    void readingDone() {
        if (!reading_) return;
        reading_ = false;
        tell(kReadShare);
    }

    // After the last stage: it is complete.
    void finish() {
        if (stage_ != 0) tell(1.0f);
    }

private:
    static void observe(float fraction, void* context) {
        auto* self = static_cast<ProgressRelay*>(context);
        if (self->stage_ == static_cast<int>(Stage::Growing)) fraction = kReadShare + (1.0f - kReadShare) * fraction;
        if (self->stage_ != 0 && fraction >= self->told_ + kReportStep) self->tell(fraction);
    }

    void tell(float fraction) {
        if (converter_.progress == nullptr) return;
        told_ = std::clamp(fraction, 0.0f, 1.0f);
        overall_ = std::max(overall_, std::min(kStageStart[stage_] + kStageWeight[stage_] * told_, 1.0f));
        if (converter_.progress(converter_.progressUser, stage_, told_, overall_) != 0)
            converter_.signals.requestCancel();
    }

    qelv_converter& converter_;
    int stage_ = 0;
    bool reading_ = false;
    float told_ = 0.0f;
    float overall_ = 0.0f;
};

// Releases the picture's pixels as soon as merging starts (only growing reads them) and
// passes every stage start on to the progress relay.
class ConverterStages final : public StageListener {
public:
    ConverterStages(ProgressRelay& relay, std::unique_ptr<Image>& image) : relay_(relay), image_(image) {}
    void stageStarted(Stage stage) override {
        if (stage == Stage::Merging) image_.reset();
        relay_.stageStarted(stage);
    }

private:
    ProgressRelay& relay_;
    std::unique_ptr<Image>& image_;
};

// Clears the running mark and the cancel request whichever way a conversion ends.
struct RunGuard {
    qelv_converter& converter;
    ~RunGuard() {
        converter.signals.clearCancel();
        converter.running.store(false);
    }
};

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + kMegabyte - 1) / kMegabyte); }

int failWith(qelv_converter& converter, int status, const std::string& text) {
    converter.message = text;
    return status;
}

// Source: a callable giving the picture read as PictureReading says (or null with the
// failure).
template <typename Source>
int convert(qelv_converter* converter, const std::string& name, qelv_result** result, Source&& source) {
    if (result != nullptr) *result = nullptr;
    if (converter == nullptr) return QELV_E_ARGUMENT;
    // The message belongs to the conversion running elsewhere: left untouched.
    if (converter->running.exchange(true)) return QELV_E_BUSY;
    RunGuard guard{*converter};
    converter->message.clear();
    if (result == nullptr) return failWith(*converter, QELV_E_ARGUMENT, name + ": no place for the result (null pointer)");
    const ConverterValues& v = converter->values;
    const PoolScope pool(v.pool.get());
    const std::uint64_t budget = static_cast<std::uint64_t>(v.memoryBudgetMb) * kMegabyte;
    const std::string cancelled = name + ": conversion cancelled";
    try {
        ProgressRelay relay(*converter);
        PictureReading reading;
        reading.keepAlpha = v.alpha == QELV_ALPHA_KEEP;
        reading.maxPixels = v.pixelLimit != 0 ? v.pixelLimit : QELV_MAX_PIXEL_LIMIT;
        reading.cancel = &converter->signals.cancelFlag();
        reading.threads = v.threads;
        // The label array is zeroed on helper threads while the picture is decoded, when
        // its size is known early and the conversion's least need fits the budget.
        PreparedLabels labels;
        reading.sized = [&](std::int32_t width, std::int32_t height, std::int32_t busyThreads) {
            const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
            if (budget == 0 || ConversionMemory::estimate(pixels, 0, 0) <= budget)
                labels.start(width * height, v.threads, busyThreads);
        };
        if (converter->progress != nullptr) reading.progress = [&relay](float fraction) { relay.read(fraction); };
        relay.readingStarted();
        InputFailure failure;
        std::unique_ptr<Image> image;
        if (!converter->signals.cancelled()) image = source(reading, failure);
        if (converter->signals.cancelled()) return failWith(*converter, QELV_E_CANCELLED, cancelled);
        if (!image) return failWith(*converter, failure.status, name + ": " + failure.reason);
        relay.readingDone();
        if (converter->signals.cancelled()) return failWith(*converter, QELV_E_CANCELLED, cancelled);
        const auto pixels = static_cast<std::uint64_t>(image->getWidth()) * static_cast<std::uint64_t>(image->getHeight());
        if (budget != 0 && ConversionMemory::estimate(pixels, 0, 0) > budget)
            return failWith(*converter, QELV_E_MEMORY,
                            name + ": needs about " + megabytes(ConversionMemory::estimate(pixels, 0, 0)) +
                                " MB, more than the memory budget of " + std::to_string(v.memoryBudgetMb) + " MB");

        auto made = std::make_unique<qelv_result>();
        made->width = image->getWidth();
        made->height = image->getHeight();
        made->output = v.output == QELV_OUTPUT_CLASSIC ? WriterOptions::classic()
                                                       : WriterOptions::current(v.output == QELV_OUTPUT_SEALED
                                                                                    ? Seams::Sealed
                                                                                    : Seams::Exact);
        made->output.formatThreads = v.threads;
        made->pool = v.pool;

        SegmentationSettings segmentation;
        segmentation.lowColorThreshold = v.lowColorThreshold;
        segmentation.hiColorThreshold = v.hiColorThreshold;
        segmentation.minimumArea = v.minimumArea;
        segmentation.regionLimit = v.regionLimit;
        segmentation.memoryBudget = budget;
        segmentation.threads = v.threads;
        segmentation.preparedLabels = &labels;
        if (v.alpha == QELV_ALPHA_KEEP) segmentation.alphaThreshold = v.alphaThreshold;
        ConverterStages stages(relay, image);
        SegmentationOutcome segmented = segmentPicture(*image, segmentation, converter->signals, stages, nullptr);
        image.reset();
        switch (segmented.end) {
            case SegmentationEnd::Done: break;
            case SegmentationEnd::Cancelled: return failWith(*converter, QELV_E_CANCELLED, cancelled);
            case SegmentationEnd::TooManyRegions:
                return failWith(*converter, QELV_E_TOO_MANY_REGIONS,
                                name + ": too many regions (the limit is " + std::to_string(v.regionLimit) + ")");
            case SegmentationEnd::OverMemoryBudget:
                return failWith(*converter, QELV_E_MEMORY,
                                name + ": needs about " + megabytes(segmented.neededBytes) +
                                    " MB, more than the memory budget of " + std::to_string(v.memoryBudgetMb) +
                                    " MB (" + std::to_string(segmented.grownRegions) + " regions grown so far)");
        }
        made->grownRegions = segmented.grownRegions;
        made->areas = segmented.regions;

        const FittingSettings fitting{static_cast<float>(v.absCurveFit), static_cast<float>(v.relCurveFit),
                                      static_cast<float>(v.linearSimplify), v.threads};
        std::unique_ptr<ContourList> contours;
        const VectorizationEnd end = vectorizePicture(*segmented.segmentedImage, made->surfaces, contours,
                                                      made->vectorImage, fitting, converter->signals, relay, nullptr);
        segmented.segmentedImage.reset();
        if (end == VectorizationEnd::Cancelled) return failWith(*converter, QELV_E_CANCELLED, cancelled);
        relay.finish();
        // A callback that answers "stop" to the very last report still cancels.
        if (converter->signals.cancelled()) return failWith(*converter, QELV_E_CANCELLED, cancelled);
        *result = made.release();
        return QELV_OK;
    } catch (const std::bad_alloc&) {
        return failWith(*converter, QELV_E_MEMORY, name + ": out of memory");
    } catch (const std::length_error&) {
        return failWith(*converter, QELV_E_MEMORY, name + ": out of memory");
    }
}

}  // namespace
}  // namespace qelv

extern "C" {

QELV_CONVERTER_API const char* qelv_status_name(int status) {
    switch (status) {
        case QELV_OK: return "ok";
        case QELV_E_TOO_MANY_REGIONS: return "too many regions";
        case QELV_E_CANCELLED: return "cancelled";
        case QELV_E_WRITE: return "cannot write the output";
        case QELV_E_ARGUMENT: return "invalid argument";
        case QELV_E_RANGE: return "setting out of range";
        case QELV_E_UNREADABLE: return "unreadable picture";
        case QELV_E_SIZE: return "unusable picture size";
        case QELV_E_MEMORY: return "not enough memory";
        case QELV_E_BUSY: return "converter busy";
        default: return "unknown status";
    }
}

QELV_CONVERTER_API qelv_converter* qelv_converter_new(const qelv_settings* settings) {
    qelv_converter* converter = new (std::nothrow) qelv_converter();
    if (converter != nullptr && settings != nullptr) converter->values = settings->values;
    return converter;
}

QELV_CONVERTER_API void qelv_converter_free(qelv_converter* converter) { delete converter; }

QELV_CONVERTER_API int qelv_converter_set_progress(qelv_converter* converter, qelv_progress_fn callback, void* user) {
    if (converter == nullptr) return QELV_E_ARGUMENT;
    if (converter->running.load()) return QELV_E_BUSY;
    converter->progress = callback;
    converter->progressUser = user;
    return QELV_OK;
}

QELV_CONVERTER_API void qelv_converter_cancel(qelv_converter* converter) {
    if (converter != nullptr) converter->signals.requestCancel();
}

QELV_CONVERTER_API int qelv_convert_file(qelv_converter* converter, const char* path, qelv_result** result) {
    const std::string name = path != nullptr ? path : "(no file name)";
    return qelv::convert(converter, name, result,
                         [&](const qelv::PictureReading& reading, qelv::InputFailure& failure) {
                             return qelv::pictureFromFile(path, reading, failure);
                         });
}

QELV_CONVERTER_API int qelv_convert_memory(qelv_converter* converter, const void* data, size_t size,
                                           qelv_result** result) {
    return qelv::convert(converter, "picture in memory (" + std::to_string(size) + " bytes)", result,
                         [&](const qelv::PictureReading& reading, qelv::InputFailure& failure) {
                             return qelv::pictureFromMemory(data, size, reading, failure);
                         });
}

QELV_CONVERTER_API int qelv_convert_pixels(qelv_converter* converter, const unsigned char* pixels, int width,
                                           int height, size_t stride, int layout, qelv_result** result) {
    return qelv::convert(converter, "pixels " + std::to_string(width) + " x " + std::to_string(height), result,
                         [&](const qelv::PictureReading& reading, qelv::InputFailure& failure) {
                             return qelv::pictureFromPixels(pixels, width, height, stride, layout, reading, failure);
                         });
}

QELV_CONVERTER_API const char* qelv_converter_message(const qelv_converter* converter) {
    return converter != nullptr ? converter->message.c_str() : "no converter object (null pointer)";
}

}  // extern "C"
