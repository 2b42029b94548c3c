// A batch of pictures converted by several threads at once, each with its own engine;
// the results come out in input order whatever order the conversions end in.
#pragma once

#include <functional>
#include <vector>

#include "CommandLine.h"
#include "PictureConversion.h"
#include "ProgressMonitor.h"

namespace qelv::cli {

struct BatchOutcome {
    bool anyFailed = false;
    bool cancelled = false;  // an interrupt cancelled a picture or kept one from starting
};

// Prints one picture's result (standard output and error); called in input order, one
// at a time, with the progress display erased.
using ReportPrinter = std::function<void(const PictureReport&)>;

// Converts every job with up to threads conversions at the same time (at least one,
// at most one per job). After an interrupt no further picture starts; the running ones
// are cancelled and reported as cancelled, those not started are not reported.
BatchOutcome runBatch(const std::vector<Job>& jobs, int threads, ProgressDisplay display, const ConverterFactory& makeConverter,
                      const ReportPrinter& printReport);

// The processors this process may run on (its affinity mask), at least 1.
int availableProcessors();

}  // namespace qelv::cli
