// The conversion of one picture, from reading the file to writing every requested
// output, behind one interface with two engines: the reentrant library interface
// (any number at a time) and the classic process-wide one (--classic, one at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "PictureWatch.h"

typedef struct qelv_settings qelv_settings;  // qelv/converter.h

namespace qelv::cli {

enum class Outcome { Converted, Failed, Cancelled };

// What a conversion did; counts not reached stay empty.
struct PictureReport {
    std::string input;
    std::vector<std::string> outputs;  // files written, in the order requested
    std::optional<std::int64_t> pixels;
    std::optional<std::int64_t> width, height;  // as the conversion read them
    std::optional<std::int64_t> grownRegions;  // regions grown by segmentation, before merging
    std::optional<std::int64_t> regions;       // regions left after merging
    std::optional<std::int64_t> surfaces;      // filled areas of the vector picture
    // Wall-clock seconds: opening, segmentation (stages 1 and 2), vectorisation
    // (stages 3 and 4), writing the outputs, and the whole picture.
    double secondsOpen = 0, secondsSegmentation = 0, secondsVectorization = 0, secondsExport = 0, secondsTotal = 0;
    Outcome outcome = Outcome::Failed;
    std::vector<std::string> errors;  // one line each, naming the file concerned
};

// One engine per converting thread, reused for its pictures one after another.
class Converter {
public:
    virtual ~Converter() = default;
    // Converts the job on the calling thread and writes its outputs. Publishes the
    // progress into watch (attaching its hooks while they apply); stops early once
    // interrupted() is true or the watch cancels it, leaving no output behind.
    virtual PictureReport convert(const Job& job, PictureWatch& watch) = 0;
};

// Makes the engine of the converting thread numbered slot (0, 1, ...; the slot names the
// thread's staging files for an exit from the signal handler, Interrupts.h).
using ConverterFactory = std::function<std::unique_ptr<Converter>(std::size_t slot)>;

struct SettingsDeleter {
    void operator()(qelv_settings* settings) const;
};
using SettingsHandle = std::unique_ptr<qelv_settings, SettingsDeleter>;

// The reentrant interface's settings for the command's tuning values and region limit;
// empty, with error set, when the library refuses one.
SettingsHandle makeSettings(const Options& options, std::string& error);

// Through the reentrant interface, with a copy of settings (which only needs to live
// during the call); any number may convert at the same time.
std::unique_ptr<Converter> makeConverter(const qelv_settings* settings, const Tuning& tuning, std::size_t slot);

// Through the classic QELV_* functions: byte for byte what the classic library writes.
// Only one may exist at a time (the classic library holds one conversion per process).
std::unique_ptr<Converter> makeClassicConverter(const Tuning& tuning, std::size_t slot);

}  // namespace qelv::cli
