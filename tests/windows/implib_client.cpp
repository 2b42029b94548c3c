// A C++ program linked against qelv.dll's import library, calling through the
// declarations of qelv.h: the decorated __stdcall symbols must bind to the plain
// exports, and the C++ declaration of QELV_Segmentation to its decorated name.
#include <cstdio>

#include "qelv.h"

int main() {
    int failed = 0;
    auto check = [&](bool condition, const char* what, long got) {
        if (!condition) {
            std::printf("FAILED: %s (got %ld)\n", what, got);
            ++failed;
        }
    };
    check(QELV_GetStatus() == QELV_STATUS_NONE, "status 0 at start", QELV_GetStatus());
    const int segmented = QELV_Segmentation();
    check(segmented == QELV_ERROR_INPUT_MISSING, "segmentation without a picture gives -4", segmented);
    check(QELV_GetStatus() == QELV_ERROR_INPUT_MISSING, "status -4", QELV_GetStatus());
    check(QELV_Open("missing.png") == QELV_ERROR_FAILED, "a missing picture gives -1", 0);
    check(QELV_GetStatus() == QELV_STATUS_OPENED, "status 1 after the open", QELV_GetStatus());
    // Settings of every argument type cross the boundary (short, int, double).
    QELV_SetLowColorThreshold(30);
    QELV_SetHiColorThreshold(150);
    QELV_SetMinimumArea(1);
    QELV_SetAbsoluteCurveFit(0.0);
    QELV_SetRelativeCurveFit(0.25);
    QELV_SetLinearSimplify(0.5);
    static const unsigned char pixels[] = {10, 20, 30, 10, 20, 30, 200, 10, 10, 200, 10, 10};
    QELV_Import(pixels, 4, 1);
    const int regions = QELV_Segmentation();
    check(regions == 2, "two regions", regions);
    const int surfaces = QELV_Vectorize();
    check(surfaces == 2, "two surfaces", surfaces);
    check(QELV_GetGlobalProgress() == 100, "global progress 100", QELV_GetGlobalProgress());
    check(QELV_GetProgress() >= 0.0f, "progress readable", 0);
    QELV_Cancel();
    check(QELV_Free() == 0, "free gives 0", 0);
    check(QELV_ExportSVG("x.svg") == QELV_ERROR_INPUT_MISSING, "SVG export after free gives -4", 0);
    check(QELV_ExportEPS("x.eps") == QELV_ERROR_INPUT_MISSING, "EPS export after free gives -4", 0);
    check(QELV_ExportPS("x.ps") == QELV_ERROR_INPUT_MISSING, "PS export after free gives -4", 0);
    std::printf("%d failed\n", failed);
    return failed == 0 ? 0 : 1;
}
