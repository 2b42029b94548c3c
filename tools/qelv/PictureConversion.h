// The conversion of one picture through the library's C interface, from opening the
// file to writing every requested output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ProgressMonitor.h"

namespace qelv::cli {

enum class Outcome { Converted, Failed, Cancelled };

// What a conversion did; counts not reached stay empty.
struct PictureReport {
    std::string input;
    std::vector<std::string> outputs;  // files written, in the order requested
    std::optional<int> pixels;         // QELV_Open's byte count divided by 3
    std::optional<int> width, height;  // from the file's header, when it agrees with pixels
    std::optional<int> regions;        // QELV_Segmentation's result
    std::optional<int> surfaces;       // QELV_Vectorize's result
    // Wall-clock seconds: opening, segmentation (stages 1 and 2), vectorisation
    // (stages 3 and 4), writing the outputs, and the whole picture.
    double secondsOpen = 0, secondsSegmentation = 0, secondsVectorization = 0, secondsExport = 0, secondsTotal = 0;
    Outcome outcome = Outcome::Failed;
    std::vector<std::string> errors;  // one line each, naming the file concerned
};

// Runs one job; the tuning values must already be set. Leaves the library freed.
PictureReport convertPicture(const Job& job, ProgressDisplay display, const Tuning& tuning);

// Passes the given tuning values to the library (the others keep its defaults).
void applyTuning(const Tuning& tuning);

}  // namespace qelv::cli
