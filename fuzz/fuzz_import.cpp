// Fuzz target: QELV_Import of a fuzzer-chosen picture (at most 64 x 64), a conversion
// with fuzzer-chosen settings, optionally cancelled after a chosen number of progress
// reports, then the three exports into a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFormats.h"
#include "qelv.h"
#include "qelv/interface/ConversionState.h"

namespace {

std::string workFolder;

struct CancelPoint {
    int remaining = -1;  // progress reports left before the cancel; -1: never
};

void cancelObserver(float, void* context) {
    auto* point = static_cast<CancelPoint*>(context);
    if (point->remaining < 0) return;
    if (point->remaining-- == 0) QELV_Cancel();
}

std::int16_t read16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
std::int32_t read32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                     std::uint32_t{p[3]} << 24);
}

bool fileHasText(const std::string& path, const char* ending) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text.find(ending) != std::string::npos;
}

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_import: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qelv-fuzz-import.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    workFolder = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qelv::fuzz;
    if (size < kImportHeaderSize) return 0;
    const int width = data[0] % kImportMaxSide + 1;
    const int height = data[1] % kImportMaxSide + 1;
    const std::uint8_t flags = data[2];
    const std::uint8_t* pixelBytes = data + kImportHeaderSize;
    const std::size_t pixelByteCount = size - kImportHeaderSize;

    // Pixels: the remaining bytes, cycled; in palette mode each byte picks one of four
    // colours, which gives the segmentation real regions instead of noise.
    static const std::uint8_t palette[4][3] = {{250, 250, 250}, {200, 30, 40}, {20, 40, 200}, {30, 160, 60}};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 0);
    for (std::size_t i = 0; i < pixels.size() && pixelByteCount > 0; ++i) {
        if (flags & 1) {
            const std::uint8_t entry = pixelBytes[(i / 3) % pixelByteCount] & 3;
            pixels[i] = palette[entry][i % 3];
        } else {
            pixels[i] = pixelBytes[i % pixelByteCount];
        }
    }

    QELV_Import(pixels.data(), width, height);
    QELV_SetLowColorThreshold(read16(data + 4));
    QELV_SetHiColorThreshold(read16(data + 6));
    QELV_SetMinimumArea(read32(data + 8));
    // The library takes any double; with flag bit 3 the curve settings come from the
    // values a careless caller might pass.
    static const double special[8] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, -3.0, 1e-320, 0.0};
    auto curveSetting = [&](std::uint8_t byte) { return (flags & 8) ? special[byte % 8] : byte / 16.0; };
    QELV_SetAbsoluteCurveFit(curveSetting(data[12]));
    QELV_SetRelativeCurveFit(curveSetting(data[13]));
    QELV_SetLinearSimplify(curveSetting(data[14]));

    CancelPoint cancel;
    if (flags & 2) cancel.remaining = data[3];
    auto& signals = qelv::conversionState().signals;
    signals.setObserver(&cancelObserver, &cancel);

    const int runs = (flags & 4) ? 2 : 1;
    int first = -1;  // surfaces of the first run when it completed
    for (int run = 0; run < runs; ++run) {
        const int result = QELV_Vectorize();
        const int status = QELV_GetStatus();
        check(result >= 0 || result == -1 || result == -3, "conversion result out of range");
        if (result >= 0) {
            check(status == QELV_STATUS_FINISHED, "finished run without status 6");
            check(result >= 1, "a picture has at least one area");
            if (run == 0) first = result;
            // The second run converts the same segmented picture the same way.
            if (run == 1 && first >= 0) check(result == first, "second run differs");
        } else {
            check(status == result, "failed run's status differs from its result");
        }
        // A cancelled run is followed by a clean one.
        cancel.remaining = -1;

        const std::string base = workFolder + "/out";
        const int svg = QELV_ExportSVG((base + ".svg").c_str());
        const int eps = QELV_ExportEPS((base + ".eps").c_str());
        const int ps = QELV_ExportPS((base + ".ps").c_str());
        if (result >= 0) {
            check(svg == 0 && eps == 0 && ps == 0, "export of a finished conversion failed");
            check(fileHasText(base + ".svg", "</svg>"), "SVG without its end");
            check(fileHasText(base + ".eps", "%%EOF"), "EPS without its end");
        } else {
            check(svg == -4 && eps == -4 && ps == -4, "export of an unfinished conversion did not give -4");
        }
    }
    signals.setObserver(nullptr, nullptr);
    QELV_Free();
    return 0;
}
