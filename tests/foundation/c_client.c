/* The public header is valid C: this client includes it, calls the library and binds the
 * decoratedly named segmentation entry by name. Exit status 0 when everything matched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#include "qelv.h"

static int failures = 0;

static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const unsigned char pixels[] = {10, 20, 30, 10, 20, 30, 200, 10, 10, 200, 10, 10};
    int (*segmentation)(void) = (int (*)(void))dlsym(RTLD_DEFAULT, "?QELV_Segmentation@@YGHXZ");
    expect(QELV_GetStatus() == QELV_STATUS_NONE, "initial status");
    expect(segmentation != NULL, "decorated name bound");
    QELV_Import(pixels, 4, 1);
    QELV_SetLowColorThreshold(30);
    QELV_SetMinimumArea(1);
    QELV_SetLinearSimplify(0.5);
    if (segmentation != NULL) expect(segmentation() == 2, "two regions");
    expect(QELV_Vectorize() == 2, "two surfaces");
    expect(QELV_GetGlobalProgress() == 100, "finished");
    expect(QELV_ExportSVG("client.svg") == 0, "svg export");
    expect(QELV_Free() == 0, "free");
    printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
    return failures == 0 ? 0 : 1;
}
