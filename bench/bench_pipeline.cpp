// Times a whole conversion stage by stage and prints milliseconds per megapixel with the
// region, surface, contour and segment counts.
//   bench_pipeline [PICTURE...]   real pictures through the classic interface (default:
//                                 the large pictures beside the repository)
//   bench_pipeline --dense [--sizes 1,4,16.8,50] [--peer DIR] [--rounds N] [--noise SIDE] [--budget MB]
//                                 a detailed 512x512 photo tiled to each size (megapixels),
//                                 converted through the reentrant interface, each in a child
//                                 process of its own: per-stage ms/MP, regions, peak bytes
//                                 per pixel and t(16.8)/t(1); with --peer, the vtracer
//                                 binding in DIR (a copy of ../shared/peers with its
//                                 node_modules) on the same files, alternating with qelv;
//                                 --noise converts SIDE x SIDE random colour noise as well;
//                                 --budget MB sets the memory budget (0: none).
#include <FreeImage.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelv.h"
#include "qelv/contours/Surface.h"
#include "qelv/converter.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/image/Image.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Records when the run moves from contour extraction to fitting.
struct StageClock {
    // The zero time point means that fitting has not been seen yet; main treats a run that ends
    // with it still zero as failed.
    Clock::time_point fittingStart{};
    static void observe(float, void* context) {
        auto* self = static_cast<StageClock*>(context);
        // The observer is not told the stage, so it reads the status from the shared conversion
        // state. Testing for the zero time point keeps the first report made during fitting; later
        // ones leave it alone.
        if (self->fittingStart == Clock::time_point{} && qelv::conversionState().status.load() == qelv::kStatusFitting)
            self->fittingStart = Clock::now();
    }
};

}  // namespace

// ===== the dense case through the reentrant interface =====

// Resident and peak resident bytes of this process (VmRSS, VmHWM).
std::uint64_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    // The field is matched as a prefix, so callers pass it with its colon. strtoull skips the
    // blanks and stops at the unit; the kernel reports kB, so "VmRSS: 2048 kB" becomes 2097152
    // bytes.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10) * 1024;
    // A missing file or field gives 0, which the callers turn into a peak of 0 rather than an
    // error.
    return 0;
}

// Makes VmHWM start again from the current resident size.
void resetPeak() {
    // Writing 5 to this Linux file resets the peak counter. The temporary stream is flushed and
    // closed at the end of the statement, so the reset has been written when the function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Writes a picture of width x height made of copies of the 512x512 tile (wrapping at
// the right and bottom edges) as a PNG file.
bool writeTiled(const qelv::Image& tile, int width, int height, const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    if (bitmap == nullptr) return false;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);  // bottom row first
        const int ty = y % tile.getHeight();
        for (int x = 0; x < width; ++x, row += 3) {
            // Both coordinates wrap at the tile's size. With a 512x512 tile, x = 600 and y = 513
            // give column 88 of row 1, so p = 512 + 88 = 600.
            const std::size_t p = static_cast<std::size_t>(ty) * tile.getWidth() + x % tile.getWidth();
            // The FI_RGBA constants hold each channel's byte offset within a pixel, which differs
            // between platforms, so the order is not written out here.
            row[FI_RGBA_RED] = tile.red()[p];
            row[FI_RGBA_GREEN] = tile.green()[p];
            row[FI_RGBA_BLUE] = tile.blue()[p];
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_BEST_SPEED) != 0;
    FreeImage_Unload(bitmap);
    return saved;
}

// The fixed seed gives the same picture for the same side on every run, so timings of different
// builds can be compared. Each colour byte takes the low eight bits of one draw.
bool writeNoise(int side, const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Allocate(side, side, 24);
    if (bitmap == nullptr) return false;
    std::mt19937 random(4000);
    for (int y = 0; y < side; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        // A row has side * 3 colour bytes; FreeImage may pad it to a multiple of four, and the
        // padding is left alone.
        for (int x = 0; x < side * 3; ++x) row[x] = static_cast<BYTE>(random() & 0xff);
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_BEST_SPEED) != 0;
    FreeImage_Unload(bitmap);
    return saved;
}

// What one conversion in a child process measured.
struct DenseRun {
    // The struct travels through a pipe as raw bytes, so its members must stay plain values
    // without pointers. The value -100 stands until a complete result arrives from the child.
    int status = -100;
    double ms[6] = {};  // decode, growing, merging, contours, fitting, svg
    long long grown = 0, areas = 0;
    double peakBytes = 0;  // above the child's resident size before the conversion
    double stagePeak[6] = {};  // the same for each stage alone (decode, 1..4, svg)
    double totalMs = 0;
    // A fixed array, because the text of a std::string could lie on the child's heap, where the
    // parent cannot reach it.
    char message[256] = {};
};

// Stage start times, and the peak resident size of each stage (the peak is reset as
// each stage starts).
struct StageTimes {
    // Indexed by stage number, so entry 0 stays unused: decoding starts with the conversion
    // itself. In peak, 0 is decoding, 1 to 4 are the stages and 5 is the SVG export.
    Clock::time_point start[5];
    std::uint64_t peak[6] = {};
    int current = 0;
    static int record(void* user, int stage, float fraction, float) {
        auto* self = static_cast<StageTimes*>(user);
        // Stage 1 begins with the reading of the picture; the growing, at the read share.
        const float begins = stage == QELV_STAGE_GROWING ? QELV_STAGE_GROWING_READ_SHARE : 0.0f;
        // A stage is taken to start at the report that carries exactly its opening fraction.
        // Comparing with current stops a repeated opening report from restarting the stage's
        // clock.
        if (fraction == begins && stage != self->current) {
            // The peak so far belongs to the stage that is ending, so it must be stored before the
            // reset and before current moves on.
            self->peak[self->current] = statusBytes("VmHWM:");
            resetPeak();
            self->current = stage;
            self->start[stage] = Clock::now();
        }
        return 0;
    }
};

double between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Converts path in a child process (so that its peak memory is its own) and writes the
// SVG next to it.
DenseRun convertInChild(const std::string& path, const std::string& svg, long long budgetMb) {
    int fds[2];
    DenseRun run;
    if (pipe(fds) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        DenseRun r;
        resetPeak();
        // The forked child starts with pages shared with its parent, such as the tile. This
        // baseline is subtracted later so that they do not count as the conversion's memory.
        const std::uint64_t before = statusBytes("VmRSS:");
        qelv_settings* settings = qelv_settings_new();
        // A negative budget means that none was given on the command line and leaves the library's
        // default in place; 0 is passed on.
        if (budgetMb >= 0) qelv_settings_set_memory_budget(settings, budgetMb);
        qelv_converter* converter = qelv_converter_new(settings);
        qelv_settings_free(settings);
        StageTimes times;
        qelv_converter_set_progress(converter, &StageTimes::record, &times);
        qelv_result* result = nullptr;
        const auto start = Clock::now();
        r.status = qelv_convert_file(converter, path.c_str(), &result);
        const auto converted = Clock::now();
        // No later stage reports a start that would close fitting, so its peak is taken here,
        // before the reset for the SVG export.
        times.peak[4] = statusBytes("VmHWM:");
        resetPeak();
        if (r.status == QELV_OK) {
            // The status of the write replaces that of the conversion, so a run whose SVG could
            // not be written is reported as failed.
            r.status = qelv_result_write_file(result, QELV_FORMAT_SVG, svg.c_str());
            const auto written = Clock::now();
            times.peak[5] = statusBytes("VmHWM:");
            for (int k = 0; k < 6; ++k)
                r.stagePeak[k] = times.peak[k] > before ? static_cast<double>(times.peak[k] - before) : 0.0;
            r.ms[0] = between(start, times.start[1]);
            // Each stage lasts until the next one starts: merging is start[3] - start[2]. Fitting,
            // the last, ends when the conversion returns.
            for (int s = 1; s <= 4; ++s) r.ms[s] = between(times.start[s], s < 4 ? times.start[s + 1] : converted);
            r.ms[5] = between(converted, written);
            r.totalMs = between(start, written);
            r.grown = qelv_result_grown_regions(result);
            r.areas = qelv_result_areas(result);
            qelv_result_free(result);
        } else {
            std::snprintf(r.message, sizeof r.message, "%s", qelv_converter_message(converter));
            r.totalMs = between(start, converted);
        }
        qelv_converter_free(converter);
        // The resets have wiped the peak of the whole process, so it is rebuilt as the largest of
        // the stage peaks. This runs after a failed conversion too.
        for (std::uint64_t peak : times.peak) r.peakBytes = std::max(r.peakBytes, peak > before ? double(peak - before) : 0.0);
        // The result is a few hundred bytes and fits the pipe's buffer, so the child can write it
        // and exit before the parent reads.
        if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
        // _exit skips the flushing of stdio. The child holds a copy of any table text the parent
        // had buffered, and a normal exit could print it a second time.
        _exit(0);
    }
    // The parent must give up its own write end before reading; otherwise a child that died
    // without writing would leave read waiting forever.
    close(fds[1]);
    if (read(fds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run.status = -100;
    close(fds[0]);
    int status = 0;
    // This reaps the child so that no zombie process stays behind. Its exit code is not used,
    // since run already says whether a result arrived.
    waitpid(child, &status, 0);
    return run;
}

struct PeerRun {
    double ms = 0;
    double peakBytes = 0;  // the node process's peak resident size
    bool ok = false;
};

PeerRun runPeer(const std::string& peers, const std::string& path, const std::string& svg) {
    PeerRun run;
    // The time runs from before the fork until the process has ended, so node's start-up is part
    // of it.
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const std::string script = peers + "/vectorize_peer.mjs";
        execlp("node", "node", script.c_str(), path.c_str(), svg.c_str(), "default", static_cast<char*>(nullptr));
        // Reached when node could not be started. 127 is the shell's code for a command not found,
        // and being nonzero it leaves ok false.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage of this one child, where getrusage would combine all
    // children waited for so far. Linux gives ru_maxrss in kB, hence the 1024 below.
    wait4(child, &status, 0, &usage);
    run.ms = msSince(start);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;
    return run;
}

// Splits at commas, so "1,4,16.8" gives three sizes in megapixels, in the order written.
std::vector<double> parseSizes(const std::string& text) {
    std::vector<double> sizes;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::atof(item.c_str()));
    return sizes;
}

int denseCase(int argc, char** argv) {
    std::vector<double> sizes = {1, 4, 16.8, 50};
    std::string peers;
    int rounds = 1;
    int noiseSide = 0;
    long long budgetMb = -1;  // the default
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes the argument after it and steps i past it. An option that comes last
        // without its value fails these tests and ends as an unknown argument with exit code 2.
        if (arg == "--sizes" && i + 1 < argc) sizes = parseSizes(argv[++i]);
        else if (arg == "--peer" && i + 1 < argc) peers = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--noise" && i + 1 < argc) noiseSide = std::atoi(argv[++i]);
        else if (arg == "--budget" && i + 1 < argc) budgetMb = std::atoll(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    qelv::Image tile;
    const std::string tilePath = QELV_SOURCE_DIR "/../shared/images/photo_astronaut.png";
    if (tile.load(tilePath.c_str()) < 0) {
        std::fprintf(stderr, "cannot read %s\n", tilePath.c_str());
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr ? tmp : "/tmp";

    std::printf("dense: photo_astronaut.png (512x512) tiled; reentrant interface, default settings (no region limit)\n");
    std::printf("%-10s %6s | %8s %8s %8s %8s %8s %8s | %9s | %9s %9s | %7s", "size", "MP", "decode", "growing",
                "merging", "contours", "fitting", "svg", "total s", "grown", "areas", "B/px");
    if (!peers.empty()) std::printf(" | %9s %7s %7s", "vtracer s", "B/px", "ratio");
    std::printf("\n%-10s %6s | %8s %8s %8s %8s %8s %8s |\n", "", "", "ms/MP", "ms/MP", "ms/MP", "ms/MP", "ms/MP", "ms/MP");
    double oneMpMs = 0, denseMs = 0;
    for (double size : sizes) {
        // The pictures are square, so the side is the rounded root of the pixel count: 16.8 gives
        // 4099, and 1 gives 1000. The figures below use the megapixels of the rounded side.
        const int side = static_cast<int>(std::lround(std::sqrt(size * 1e6)));
        const std::string path = folder + "/dense_" + std::to_string(side) + ".png";
        if (!writeTiled(tile, side, side, path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const double mp = side * double(side) / 1e6;
        DenseRun best;
        PeerRun peer;
        peer.ms = 1e300;
        // Larger than any real time, so the first successful round replaces it; the same holds for
        // the peer.
        best.totalMs = 1e300;
        for (int round = 0; round < rounds; ++round) {  // alternating: qelv, peer, qelv, peer...
            const DenseRun run = convertInChild(path, path + ".svg", budgetMb);
            if (run.status != QELV_OK) {
                std::printf("%-10s %6.2f | failed: %d %s\n", (std::to_string(side) + "^2").c_str(), mp, run.status, run.message);
                // A failure replaces an earlier good round, so the status test after the loop
                // skips the row for this size.
                best = run;
                break;
            }
            // The fastest round is kept as a whole, so the stage times and peaks in a row come
            // from one run and add up with its total.
            if (run.totalMs < best.totalMs) best = run;
            if (!peers.empty()) {
                const PeerRun p = runPeer(peers, path, path + ".peer.svg");
                if (p.ok && p.ms < peer.ms) peer = p;
            }
        }
        if (best.status != QELV_OK) continue;
        const std::string name = std::to_string(side) + "^2";
        std::printf("%-10s %6.2f | %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f | %9.2f | %9lld %9lld | %7.2f", name.c_str(), mp,
                    best.ms[0] / mp, best.ms[1] / mp, best.ms[2] / mp, best.ms[3] / mp, best.ms[4] / mp, best.ms[5] / mp,
                    best.totalMs / 1000, best.grown, best.areas, best.peakBytes / (mp * 1e6));
        // The last column is the peer's time divided by qelv's, so a value above 1 means that qelv
        // was faster.
        if (!peers.empty() && peer.ok)
            std::printf(" | %9.2f %7.1f %7.1f", peer.ms / 1000, peer.peakBytes / (mp * 1e6), peer.ms / best.totalMs);
        std::printf("\n%-10s %6s   peak B/px by stage: decode %.1f, growing %.1f, merging %.1f, contours %.1f, fitting "
                    "%.1f, svg %.1f\n",
                    "", "", best.stagePeak[0] / (mp * 1e6), best.stagePeak[1] / (mp * 1e6), best.stagePeak[2] / (mp * 1e6),
                    best.stagePeak[3] / (mp * 1e6), best.stagePeak[4] / (mp * 1e6), best.stagePeak[5] / (mp * 1e6));
        // Shows the row before the next size, which may take long, and empties the buffer before
        // the next fork.
        std::fflush(stdout);
        // The requested size is compared, not the rounded one, and with a small tolerance because
        // it may come from parsed text. The ratio at the end needs both sizes to have succeeded.
        if (std::abs(size - 1) < 1e-9) oneMpMs = best.totalMs;
        if (std::abs(size - 16.8) < 1e-9) denseMs = best.totalMs;
        std::remove((path + ".svg").c_str());
        std::remove((path + ".peer.svg").c_str());
        std::remove(path.c_str());
    }
    if (oneMpMs > 0 && denseMs > 0) std::printf("t(16.8 MP) / t(1 MP) = %.1f\n", denseMs / oneMpMs);

    if (noiseSide > 0) {
        const std::string path = folder + "/noise_" + std::to_string(noiseSide) + ".png";
        if (!writeNoise(noiseSide, path)) return 1;
        const DenseRun run = convertInChild(path, path + ".svg", budgetMb);
        const double mp = noiseSide * double(noiseSide) / 1e6;
        // Unlike the sizes above, a failed noise run still prints its time and peak, because the
        // child fills both in either way.
        if (run.status == QELV_OK)
            std::printf("noise %dx%d: converted in %.1f s, %lld regions grown, %lld areas, peak %.1f B/px\n", noiseSide,
                        noiseSide, run.totalMs / 1000, run.grown, run.areas, run.peakBytes / (mp * 1e6));
        else
            std::printf("noise %dx%d: refused (%d) after %.1f s, peak %.1f B/px: %s\n", noiseSide, noiseSide, run.status,
                        run.totalMs / 1000, run.peakBytes / (mp * 1e6), run.message);
        std::remove((path + ".svg").c_str());
        std::remove(path.c_str());
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--dense") return denseCase(argc, argv);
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
        // Set after segmentation, so the observer sees the reports of QELV_Vectorize alone. It is
        // removed right after that call because stages lives for one pass of the loop, and the
        // signals would otherwise keep a dangling pointer.
        state.signals.setObserver(&StageClock::observe, &stages);
        const auto vecStart = Clock::now();
        const int surfaces = QELV_Vectorize();
        const auto vecEnd = Clock::now();
        state.signals.setObserver(nullptr, nullptr);
        // Without a recorded start of fitting, the time of QELV_Vectorize cannot be divided
        // between contours and fitting.
        if (surfaces < 0 || stages.fittingStart == Clock::time_point{}) {
            std::fprintf(stderr, "%s: conversion failed (%d)\n", path.c_str(), surfaces);
            continue;
        }
        const double contourMs = std::chrono::duration<double, std::milli>(stages.fittingStart - vecStart).count();
        const double fitMs = std::chrono::duration<double, std::milli>(vecEnd - stages.fittingStart).count();

        const auto svgStart = Clock::now();
        QELV_ExportSVG("bench_pipeline.svg");
        const double svgMs = msSince(svgStart);
        // The file goes to the current directory and is deleted after the clock has been read, so
        // the removal is not timed.
        std::remove("bench_pipeline.svg");

        long segments = 0;
        for (int i = 0; i < state.vectorImage->contourCount(); ++i)
            segments += static_cast<long>(state.vectorImage->fittedContour(i).segments.size());
        // The sum of the five timed steps, not the elapsed time, so the bookkeeping between them
        // is left out.
        const double total = openMs + segMs + contourMs + fitMs + svgMs;
        std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %7.2f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8d %8d %9ld\n", name.c_str(), mp, openMs / mp,
                    segMs / mp, contourMs / mp, fitMs / mp, svgMs / mp, total / mp, regions, surfaces, segments);
        std::fflush(stdout);
        // Comes last because the segment count above still reads the vector image held in the
        // shared state.
        QELV_Free();
    }
    return 0;
}
