// The default engine: the reentrant interface of qelv/converter.h, one converter per
// converting thread; no process-wide state, no trace log.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "ConversionSteps.h"
#include "Interrupts.h"
#include "PictureConversion.h"
#include "qelv/converter.h"

namespace qelv::cli {
namespace {

int formatCode(OutputFormat format) {
    switch (format) {
        case OutputFormat::SVG: return QELV_FORMAT_SVG;
        case OutputFormat::EPS: return QELV_FORMAT_EPS;
        case OutputFormat::PS: return QELV_FORMAT_PS;
        case OutputFormat::PDF: return QELV_FORMAT_PDF;
    }
    return 0;
}

// What the progress callback of one conversion sees: its watch, and the moments the
// steps began, which split the one library call into the report's steps. Stage 1 begins
// with the reading of the picture; the growing starts at QELV_STAGE_GROWING_READ_SHARE.
struct CallbackContext {
    PictureWatch* watch = nullptr;
    int stage = 0;
    bool grew = false;
    Clock::time_point growingStart{}, contoursStart{};
};

int onProgress(void* user, int stage, float stageFraction, float overallFraction) {
    auto& context = *static_cast<CallbackContext*>(user);
    constexpr float kReadShare = QELV_STAGE_GROWING_READ_SHARE;
    if (stage != context.stage) {
        context.stage = stage;
        if (stage == QELV_STAGE_CONTOURS) context.contoursStart = Clock::now();
    }
    const bool reading = stage == QELV_STAGE_GROWING && stageFraction < kReadShare;
    if (stage >= QELV_STAGE_GROWING && !reading && !context.grew) {
        context.grew = true;
        context.growingStart = Clock::now();
    }
    // The display shows the reading as a step of its own and the growing's fraction as
    // stage 1's.
    if (reading)
        context.watch->publishReading(stageFraction / kReadShare, overallFraction);
    else if (stage == QELV_STAGE_GROWING)
        context.watch->publish(stage, (stageFraction - kReadShare) / (1.0f - kReadShare), overallFraction);
    else
        context.watch->publish(stage, stageFraction, overallFraction);
    // The display thread also cancels through qelv_converter_cancel; answering here
    // stops the conversion at its next unit of work even between two ticks.
    return interrupted() ? 1 : 0;
}

// Where qelv_result_write_callback's pieces go: one file descriptor, and the errno of a
// write that failed (0 while none has).
struct DescriptorSink {
    int descriptor;
    int error;
};

int writeToDescriptor(void* user, const char* data, std::size_t size) {
    auto& sink = *static_cast<DescriptorSink*>(user);
    while (size > 0) {
        const ssize_t n = ::write(sink.descriptor, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink.error = n < 0 ? errno : 0;
            return 1;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Converters alive, and the result the last of them leaves to the process's exit: a
// large picture's result is millions of blocks (33 ms to free at 16.8 MP) that the
// exit hands back at once. Kept reachable here, so that a leak checker sees none
// (volatile: a store nothing reads would otherwise be dropped).
std::atomic<int> liveConverters{0};
qelv_result* volatile resultLeftToExit = nullptr;

class ReentrantConverter final : public Converter {
public:
    ReentrantConverter(const qelv_settings* settings, const Tuning& tuning, std::size_t slot)
        : converter_(qelv_converter_new(settings)),
          regionLimit_(qelv_settings_region_limit(settings)),
          tuning_(tuning),
          slot_(slot) {
        liveConverters.fetch_add(1);
    }
    // The batch's last converter ends after its last picture: the command exits next.
    ~ReentrantConverter() override {
        if (liveConverters.fetch_sub(1) == 1)
            resultLeftToExit = written_;
        else
            qelv_result_free(written_);
        qelv_converter_free(converter_);
    }
    ReentrantConverter(const ReentrantConverter&) = delete;
    ReentrantConverter& operator=(const ReentrantConverter&) = delete;

    PictureReport convert(const Job& job, PictureWatch& watch) override {
        qelv_result_free(written_);  // the picture before, now that its report is out
        written_ = nullptr;
        PictureReport report;
        report.input = job.input;
        const Clock::time_point start = Clock::now();
        if (converter_ == nullptr)
            report.errors.push_back(job.input + ": out of memory");
        else
            runSteps(job, watch, start, report);
        report.secondsTotal = secondsSince(start);
        return report;
    }

private:
    void runSteps(const Job& job, PictureWatch& watch, Clock::time_point start, PictureReport& report) {
        std::vector<StagedOutput> staged;
        if (!prepareFiles(job, staged, report)) return;

        CallbackContext context;
        context.watch = &watch;
        qelv_converter_set_progress(converter_, onProgress, &context);
        qelv_converter* const converter = converter_;
        watch.attach({nullptr, [converter] { qelv_converter_cancel(converter); }});
        qelv_result* result = nullptr;
        int status = QELV_OK;
        if (job.fromStandardInput()) {
            // Read whole first: the decoder needs to seek, which a pipe cannot.
            std::string picture;
            bool stopped = false;
            // Shown as the reading, of an unknown share, while the bytes come.
            watch.publishReading(0.0f, 0.0f);
            if (!readStandardInput(picture, [] { return interrupted(); }, stopped)) {
                watch.detach();
                report.errors.push_back("cannot read standard input");
                return;
            }
            if (stopped) {
                watch.detach();
                cancel(report, staged, slot_);
                return;
            }
            if (picture.empty()) {
                watch.detach();
                report.errors.push_back("standard input is empty: no picture came");
                return;
            }
            status = qelv_convert_memory(converter_, picture.data(), picture.size(), &result);
        } else {
            status = qelv_convert_file(converter_, job.input.c_str(), &result);
        }
        // After detach, no cancel from the display thread can reach the next picture.
        watch.detach();
        const Clock::time_point end = Clock::now();
        splitSeconds(context, start, end, report);

        // A run that completed although a signal came counts as cancelled too: the user asked.
        if (status == QELV_E_CANCELLED || interrupted()) {
            qelv_result_free(result);
            cancel(report, staged, slot_);
            return;
        }
        if (status != QELV_OK) {
            report.errors.push_back(failure(job, status));
            return;
        }
        report.width = qelv_result_width(result);
        report.height = qelv_result_height(result);
        report.pixels = std::int64_t{*report.width} * *report.height;
        report.grownRegions = qelv_result_grown_regions(result);
        report.regions = qelv_result_areas(result);
        report.surfaces = qelv_result_areas(result);

        writeOutputs(
            job, staged, slot_, {},
            [result](OutputFormat format, const std::string& title, std::string& document) {
                char* data = nullptr;
                std::size_t size = 0;
                if (qelv_result_write_memory(result, formatCode(format), title.c_str(), &data, &size) != QELV_OK)
                    return WriteResult::Unwritable;
                document.assign(data, size);
                qelv_buffer_free(data);
                return WriteResult::Written;
            },
            report,
            // The document goes in pieces straight into the staging file, titled with the
            // requested name: the bytes qelv_result_write_file writes under that name.
            [result](OutputFormat format, const std::string& title, int descriptor) {
                DescriptorSink sink{descriptor, 0};
                if (qelv_result_write_callback(result, formatCode(format), title.c_str(), writeToDescriptor, &sink) == QELV_OK)
                    return WriteResult::Written;
                errno = sink.error;  // the failed write's reason, for the message
                return WriteResult::Unwritable;
            });
        written_ = result;
    }

    // Reading ends where growing starts, segmentation (stages 1 and 2) where the
    // contours start; a stage never reached leaves its step at zero.
    static void splitSeconds(const CallbackContext& context, Clock::time_point start, Clock::time_point end, PictureReport& report) {
        auto seconds = [](Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); };
        const bool grew = context.grew;
        const bool traced = context.stage >= QELV_STAGE_CONTOURS;
        report.secondsOpen = seconds(start, grew ? context.growingStart : end);
        if (grew) report.secondsSegmentation = seconds(context.growingStart, traced ? context.contoursStart : end);
        if (traced) report.secondsVectorization = seconds(context.contoursStart, end);
    }

    std::string failure(const Job& job, int status) const {
        const std::string input = inputName(job);
        switch (status) {
            case QELV_E_UNREADABLE: {
                const char* library = qelv_converter_message(converter_);
                if (job.fromStandardInput())
                    return input + ": " + (library != nullptr && *library != '\0' ? library : "not a picture the decoder reads");
                // The library names the file and says why: not found, a folder, what the
                // content is, truncated, a decoder that crashed...
                if (library != nullptr && *library != '\0') return library;
                return input + ": " + unreadableReason(input);
            }
            case QELV_E_TOO_MANY_REGIONS: return tooManyRegions(input, regionLimit_, tuning_);
            default: {
                const std::string library = qelv_converter_message(converter_);
                // A file's message names it already.
                if (!job.fromStandardInput() && library.rfind(input + ": ", 0) == 0) return library;
                return input + ": " + library;
            }
        }
    }

    qelv_converter* converter_;
    qelv_result* written_ = nullptr;  // the last picture's, freed before the next one
    long long regionLimit_;
    Tuning tuning_;
    std::size_t slot_;
};

}  // namespace

SettingsHandle makeSettings(const Options& options, std::string& error) {
    SettingsHandle settings(qelv_settings_new());
    if (!settings) {
        error = "out of memory";
        return settings;
    }
    qelv_settings* s = settings.get();
    const Tuning& t = options.tuning;
    // Each setter checks its value; the first refusal stops, with the library's reason.
    bool ok = true;
    auto check = [&](int result) {
        if (ok && result != QELV_OK) {
            error = qelv_settings_message(s);
            ok = false;
        }
    };
    if (t.lowColorThreshold) check(qelv_settings_set_low_color_threshold(s, *t.lowColorThreshold));
    if (t.hiColorThreshold && ok) check(qelv_settings_set_hi_color_threshold(s, *t.hiColorThreshold));
    if (t.minimumArea && ok) check(qelv_settings_set_minimum_area(s, *t.minimumArea));
    if (t.absCurveFit && ok) check(qelv_settings_set_abs_curve_fit(s, *t.absCurveFit));
    if (t.relCurveFit && ok) check(qelv_settings_set_rel_curve_fit(s, *t.relCurveFit));
    if (t.linearSimplify && ok) check(qelv_settings_set_linear_simplify(s, *t.linearSimplify));
    if (options.regionLimit && ok) check(qelv_settings_set_region_limit(s, *options.regionLimit));
    if (options.pixelLimit && ok) check(qelv_settings_set_pixel_limit(s, *options.pixelLimit));
    const bool exact = options.seams.value_or(SeamsMode::Sealed) == SeamsMode::Exact;
    if (ok) check(qelv_settings_set_output(s, exact ? QELV_OUTPUT_EXACT : QELV_OUTPUT_SEALED));
    const bool keepAlpha = options.alpha.value_or(AlphaMode::Keep) == AlphaMode::Keep;
    if (ok) check(qelv_settings_set_alpha(s, keepAlpha ? QELV_ALPHA_KEEP : QELV_ALPHA_IGNORE));
    if (options.alphaThreshold && ok) check(qelv_settings_set_alpha_threshold(s, *options.alphaThreshold));
    if (!ok) settings.reset();
    return settings;
}

void SettingsDeleter::operator()(qelv_settings* settings) const { qelv_settings_free(settings); }

std::unique_ptr<Converter> makeConverter(const qelv_settings* settings, const Tuning& tuning, std::size_t slot) {
    return std::make_unique<ReentrantConverter>(settings, tuning, slot);
}

}  // namespace qelv::cli
