// Cancel latency of the reentrant interface: the time from the cancel request to the
// return of qelv_convert_pixels, for cancels at several moments of a conversion, made
// from another thread (qelv_converter_cancel) and from the progress callback.
//   bench_cancel [--flat SIDE,...] [--detailed SIDE,...] [--rgba] [--load N] [--repeat R]
//     --flat      one-colour pictures of SIDE x SIDE pixels (default 8000,20000: 64 and
//                 400 megapixels); the first region is the whole picture
//     --detailed  pictures of many small regions of SIDE x SIDE pixels (default 4000)
//     --rgba      4-byte pixels (alpha 255) in place of 3-byte ones: another copy path
//     --load N    N busy-loop processes occupy cores while measuring (default 0)
//     --repeat R  each cancel R times; the median and the worst are printed (default 3)
// Each picture is first converted twice without a cancel, the second time to time its
// stages; the moments are placed inside those stages. "where" is the stage the last
// progress report named when the cancel was made, with its fraction, and the time since
// that stage began (for the ingest: since the call).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qelv/converter.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<int> sideList(const char* text) {
    std::vector<int> sides;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const long side = std::strtol(p, &end, 10);
        if (end == p) break;
        if (side > 0) sides.push_back(static_cast<int>(side));
        p = *end == ',' ? end + 1 : end;
    }
    return sides;
}

// Packed RGB pixels of one picture.
struct Picture {
    std::string name;
    int side = 0;
    std::vector<unsigned char> pixels;
    int bytesPerPixel = 3;
};

// The same pixels with a fourth byte of 255.
void widen(Picture& picture) {
    std::vector<unsigned char> wide(picture.pixels.size() / 3 * 4);
    for (std::size_t i = 0, j = 0; i < picture.pixels.size(); i += 3, j += 4) {
        wide[j] = picture.pixels[i];
        wide[j + 1] = picture.pixels[i + 1];
        wide[j + 2] = picture.pixels[i + 2];
        wide[j + 3] = 255;
    }
    picture.pixels.swap(wide);
    picture.bytesPerPixel = 4;
    picture.name += ", RGBA";
}

Picture flatPicture(int side) {
    Picture picture{"one colour", side, {}};
    picture.pixels.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3, 200);
    return picture;
}

// Cells of about 11 x 9 pixels in colours from a hash of the cell, each pixel varied a
// little: hundreds of thousands of regions, most of which merging absorbs.
Picture detailedPicture(int side) {
    Picture picture{"detailed", side, {}};
    picture.pixels.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);
    unsigned char* out = picture.pixels.data();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x, out += 3) {
            std::uint32_t h = static_cast<std::uint32_t>(x / 11) * 0x9e3779b1u ^ static_cast<std::uint32_t>(y / 9) * 0x85ebca77u;
            h ^= h >> 15;
            h *= 0x2c1b3c6du;
            h ^= h >> 12;
            const std::uint32_t n = static_cast<std::uint32_t>(x * 7 + y * 13) % 9;
            out[0] = static_cast<unsigned char>((h & 0xff) / 2 + n);
            out[1] = static_cast<unsigned char>(((h >> 8) & 0xff) / 2 + n);
            out[2] = static_cast<unsigned char>(((h >> 16) & 0xff) / 2 + n);
        }
    }
    return picture;
}

// What the progress callback saw, and the cancel it is asked to make.
struct Watch {
    Clock::time_point called;            // when qelv_convert_pixels was called
    Clock::time_point stageStart[5]{};   // stage starts (index = QELV_STAGE_*)
    std::atomic<int> stage{0};           // the stage of the last report
    std::atomic<float> fraction{0.0f};   // its stage fraction
    // A cancel from the callback: the first report of cancelStage at or after
    // cancelAfter seconds into that stage answers "stop".
    int cancelStage = 0;
    double cancelAfter = 0.0;
    bool byCallback = false;
    Clock::time_point cancelledAt{};
    int cancelledStage = 0;
    float cancelledFraction = 0.0f;
    double cancelledInto = 0.0;  // seconds into that stage (the call itself for stage 0)

    static int report(void* user, int stage, float fraction, float) {
        auto* self = static_cast<Watch*>(user);
        const Clock::time_point now = Clock::now();
        if (stage != self->stage.load(std::memory_order_relaxed)) self->stageStart[stage] = now;
        self->fraction.store(fraction, std::memory_order_relaxed);
        self->stage.store(stage, std::memory_order_release);
        if (self->byCallback && self->cancelledAt == Clock::time_point{} && stage == self->cancelStage &&
            secondsBetween(self->stageStart[stage], now) >= self->cancelAfter) {
            self->cancelledStage = stage;
            self->cancelledFraction = fraction;
            self->cancelledAt = Clock::now();
            self->cancelledInto = secondsBetween(self->stageStart[stage], self->cancelledAt);
            return 1;
        }
        return 0;
    }
};

// One conversion; with a thread cancel, the thread waits for cancelStage (0: the call
// itself, that is while the pixels are taken in) and cancels cancelAfter seconds later.
struct Run {
    int status = 0;
    double latency = -1.0;  // seconds from the cancel to the return
    double total = 0.0;     // seconds of the whole call
    double stageSeconds[5] = {};
    int cancelledStage = -1;
    float cancelledFraction = 0.0f;
    double cancelledInto = 0.0;
};

Run convertOnce(const Picture& picture, bool cancel, bool byCallback, int cancelStage, double cancelAfter) {
    Run run;
    // No memory budget: a 400-megapixel picture is over the default one.
    qelv_settings* settings = qelv_settings_new();
    qelv_settings_set_memory_budget(settings, 0);
    qelv_converter* converter = qelv_converter_new(settings);
    qelv_settings_free(settings);
    Watch watch;
    watch.byCallback = cancel && byCallback;
    watch.cancelStage = cancelStage;
    watch.cancelAfter = cancelAfter;
    qelv_converter_set_progress(converter, &Watch::report, &watch);
    std::atomic<bool> finished{false};
    std::thread canceller;
    watch.called = Clock::now();
    if (cancel && !byCallback) {
        canceller = std::thread([&] {
            while (!finished.load() && watch.stage.load(std::memory_order_acquire) < cancelStage)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (finished.load()) return;
            const Clock::time_point from = cancelStage == 0 ? watch.called : watch.stageStart[cancelStage];
            std::this_thread::sleep_until(from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cancelAfter)));
            if (finished.load()) return;
            watch.cancelledStage = watch.stage.load(std::memory_order_acquire);
            watch.cancelledFraction = watch.fraction.load(std::memory_order_relaxed);
            watch.cancelledAt = Clock::now();
            const int stage = watch.cancelledStage;
            watch.cancelledInto = secondsBetween(stage == 0 ? watch.called : watch.stageStart[stage], watch.cancelledAt);
            qelv_converter_cancel(converter);
        });
    }
    qelv_result* result = nullptr;
    run.status = qelv_convert_pixels(converter, picture.pixels.data(), picture.side, picture.side,
                                     static_cast<std::size_t>(picture.side) * picture.bytesPerPixel,
                                     picture.bytesPerPixel == 4 ? QELV_PIXELS_RGBA : QELV_PIXELS_RGB, &result);
    const Clock::time_point returned = Clock::now();
    finished.store(true);
    if (canceller.joinable()) canceller.join();
    run.total = secondsBetween(watch.called, returned);
    for (int s = 1; s <= 4; ++s) {
        if (watch.stageStart[s] == Clock::time_point{}) continue;
        Clock::time_point end = returned;
        for (int t = s + 1; t <= 4; ++t)
            if (watch.stageStart[t] != Clock::time_point{}) {
                end = watch.stageStart[t];
                break;
            }
        run.stageSeconds[s] = secondsBetween(watch.stageStart[s], end);
    }
    if (watch.cancelledAt != Clock::time_point{}) {
        run.latency = secondsBetween(watch.cancelledAt, returned);
        run.cancelledStage = watch.cancelledStage;
        run.cancelledFraction = watch.cancelledFraction;
        run.cancelledInto = watch.cancelledInto;
    }
    if (result != nullptr) {
        // A cancelled conversion must leave no result.
        if (cancel && run.status == QELV_E_CANCELLED) std::printf("  ERROR: a result after a cancel\n");
        qelv_result_free(result);
    }
    qelv_converter_free(converter);
    return run;
}

const char* kStageNames[5] = {"ingest", "growing", "merging", "contours", "fitting"};

// Busy loops on other processes, ended when the object goes.
struct Load {
    std::vector<pid_t> children;
    explicit Load(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                volatile std::uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) children.push_back(child);
        }
    }
    ~Load() {
        for (pid_t child : children) kill(child, SIGKILL);
        for (pid_t child : children) waitpid(child, nullptr, 0);
    }
};

struct Moment {
    const char* name;
    int stage;       // 0: while the pixels are taken in, before growing
    double share;    // the cancel comes at this share of the stage's time
};

void measure(const Picture& picture, int repeat) {
    // The first conversion of a picture is slower (the process's first touch of that
    // much memory): the stages are timed on a second one.
    convertOnce(picture, false, false, 0, 0.0);
    const Run plain = convertOnce(picture, false, false, 0, 0.0);
    const double ingest = plain.total - plain.stageSeconds[1] - plain.stageSeconds[2] - plain.stageSeconds[3] -
                          plain.stageSeconds[4];
    std::printf("\n%s %d x %d (%.0f MP): status %d, %.3f s in all; ingest %.3f, growing %.3f, merging %.3f, "
                "contours %.3f, fitting %.3f s\n",
                picture.name.c_str(), picture.side, picture.side,
                static_cast<double>(picture.side) * picture.side / 1e6, plain.status, plain.total, ingest,
                plain.stageSeconds[1], plain.stageSeconds[2], plain.stageSeconds[3], plain.stageSeconds[4]);
    if (plain.status != QELV_OK) return;
    const double stageTime[5] = {ingest, plain.stageSeconds[1], plain.stageSeconds[2], plain.stageSeconds[3],
                                 plain.stageSeconds[4]};
    const Moment moments[] = {
        {"ingest (half)", 0, 0.5},     {"growing, start", 1, 0.0}, {"growing, 5 %", 1, 0.05},
        {"growing, half", 1, 0.5},     {"growing, 95 %", 1, 0.95}, {"merging, start", 2, 0.0},
        {"merging, half", 2, 0.5},     {"merging, 85 %", 2, 0.85}, {"contours, start", 3, 0.0},
        {"contours, half", 3, 0.5},    {"fitting, start", 4, 0.0}, {"fitting, half", 4, 0.5},
    };
    std::printf("  %-16s %-8s %9s %9s  %s\n", "moment", "by", "median s", "worst s",
                "where (the last report's stage and fraction, time since that stage began)");
    for (const Moment& moment : moments) {
        for (int byCallback = 0; byCallback <= 1; ++byCallback) {
            if (byCallback && moment.stage == 0) continue;  // no callback while the pixels are taken in
            const double after = stageTime[moment.stage] * moment.share;
            std::vector<double> latencies;
            std::string where;
            bool heard = true;
            for (int r = 0; r < repeat; ++r) {
                const Run run = convertOnce(picture, true, byCallback != 0, moment.stage, after);
                if (run.latency < 0.0 || run.status != QELV_E_CANCELLED) {
                    heard = false;
                    // A thread's moment can lie beyond the end of a run that went faster than
                    // the timed one; a callback needs a report at or after its moment.
                    where = run.latency >= 0.0 ? "finished, status " + std::to_string(run.status)
                            : byCallback       ? "no cancel made (no report at or after that moment)"
                                               : "no cancel made (the run ended before that moment)";
                    break;
                }
                latencies.push_back(run.latency);
                char text[96];
                std::snprintf(text, sizeof text, "%s %.3f, %.3f s into it", kStageNames[run.cancelledStage],
                              run.cancelledFraction, run.cancelledInto);
                if (r == 0) where = text;
            }
            if (!heard) {
                std::printf("  %-16s %-8s %9s %9s  %s\n", moment.name, byCallback ? "callback" : "thread", "-", "-",
                            where.c_str());
                continue;
            }
            std::sort(latencies.begin(), latencies.end());
            std::printf("  %-16s %-8s %9.3f %9.3f  %s\n", moment.name, byCallback ? "callback" : "thread",
                        latencies[latencies.size() / 2], latencies.back(), where.c_str());
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> flat{8000, 20000};
    std::vector<int> detailed{4000};
    int load = 0;
    int repeat = 3;
    bool rgba = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--flat") flat = sideList(value), ++i;
        else if (arg == "--detailed") detailed = sideList(value), ++i;
        else if (arg == "--rgba") rgba = true;
        else if (arg == "--load") load = std::atoi(value), ++i;
        else if (arg == "--repeat") repeat = std::max(1, std::atoi(value)), ++i;
        else {
            std::fprintf(stderr, "usage: bench_cancel [--flat SIDE,...] [--detailed SIDE,...] [--rgba] [--load N] [--repeat R]\n");
            return 2;
        }
    }
    double loadAverage = 0.0;
    std::ifstream("/proc/loadavg") >> loadAverage;
    std::printf("cancel latency (cancel call to qelv_convert_pixels returning), %d busy loops added, "
                "load average %.1f on %u cores\n",
                load, loadAverage, std::thread::hardware_concurrency());
    Load busy(load);
    auto run = [&](Picture picture) {
        if (rgba) widen(picture);
        measure(picture, repeat);
    };
    for (int side : flat) run(flatPicture(side));
    for (int side : detailed) run(detailedPicture(side));
    return 0;
}
