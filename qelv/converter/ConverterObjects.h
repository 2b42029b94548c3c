// What the opaque handles of converter.h hold. Only the converter's own sources and its
// in-process tests see these definitions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qelv/converter.h"
#include "qelv/core/StageSignals.h"
#include "qelv/core/WorkerPool.h"
#include "qelv/export/WriterOptions.h"

namespace qelv {
class Surface;
class VectorImage;

// The six tuning values as qelv.h stores them, the region limit (0: none), the
// memory budget in megabytes (0: none) and the pixel limit (0: qelv.h's size limit).
struct ConverterValues {
    std::int16_t lowColorThreshold = QELV_DEFAULT_LOW_COLOR_THRESHOLD;
    std::int16_t hiColorThreshold = QELV_DEFAULT_HI_COLOR_THRESHOLD;
    std::int32_t minimumArea = QELV_DEFAULT_MINIMUM_AREA;
    double absCurveFit = QELV_DEFAULT_ABS_CURVE_FIT;
    double relCurveFit = QELV_DEFAULT_REL_CURVE_FIT;
    double linearSimplify = QELV_DEFAULT_LINEAR_SIMPLIFY;
    std::int64_t regionLimit = QELV_DEFAULT_REGION_LIMIT;
    std::int64_t memoryBudgetMb = QELV_DEFAULT_MEMORY_BUDGET_MB;
    std::int64_t pixelLimit = QELV_DEFAULT_PIXEL_LIMIT;
    std::int32_t output = QELV_DEFAULT_OUTPUT;  // QELV_OUTPUT_*
    std::int32_t alpha = QELV_DEFAULT_ALPHA;    // QELV_ALPHA_*
    std::int32_t alphaThreshold = QELV_DEFAULT_ALPHA_THRESHOLD;
    std::int32_t threads = QELV_DEFAULT_THREADS;  // 0: by the machine and the picture
    std::shared_ptr<WorkerPool> pool;             // null: each stage starts threads of its own
};

}  // namespace qelv

// A caller's hold on a pool; settings, converters and results hold it as well.
struct qelv_pool {
    std::shared_ptr<qelv::WorkerPool> workers;
};

struct qelv_settings {
    qelv::ConverterValues values;
    std::string message;
};

struct qelv_converter {
    qelv::ConverterValues values;
    qelv_progress_fn progress = nullptr;
    void* progressUser = nullptr;
    // The running conversion's progress and cancel flag; the flag is the one thing
    // another thread touches (qelv_converter_cancel).
    qelv::StageSignals signals;
    std::atomic<bool> running{false};
    std::string message;
};

// A finished conversion. The vector image refers to the surfaces array by address, so
// both live here and the object never moves.
struct qelv_result {
    qelv_result();
    ~qelv_result();
    qelv_result(const qelv_result&) = delete;
    qelv_result& operator=(const qelv_result&) = delete;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t grownRegions = 0;
    std::int64_t areas = 0;
    qelv::WriterOptions output;  // the style of the settings it was converted with
    std::shared_ptr<qelv::WorkerPool> pool;  // the one its conversion ran on, for the writers
    std::vector<std::unique_ptr<qelv::Surface>> surfaces;
    std::unique_ptr<qelv::VectorImage> vectorImage;
    std::mutex messageMutex;  // writers may run on several threads at once
    std::string message;
};
