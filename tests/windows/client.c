/* A client of the qelv library that binds all eighteen functions by name at run time,
 * as a Windows program does with LoadLibrary and GetProcAddress (dlopen and dlsym on
 * Linux, so the same program gives the reference outputs there). It converts one
 * picture with the given settings, writes <out>.svg, <out>.eps and <out>.ps and checks
 * every status code on the way.
 *
 *   qelv_client <library> <picture> <out> [low hi minimumArea absolute relative linear]
 *
 * Prints "N passed, N failed"; exit status 0 only when every check passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelv.h"

#if defined(_WIN32)
#include <windows.h>
/* Both branches define the same type and three functions, so the rest of the program is free of
   platform code. A failed load or lookup gives a null pointer on either side. */
typedef HMODULE Library;
static Library openLibrary(const char* path) { return LoadLibraryA(path); }
static void* bindEntry(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static void closeLibrary(Library library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
typedef void* Library;
/* RTLD_NOW resolves the library's undefined symbols at load time, so an unresolved function makes
   the load fail here and not at a later call. */
static Library openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* bindEntry(Library library, const char* name) { return dlsym(library, name); }
static void closeLibrary(Library library) { dlclose(library); }
#endif

/* These types must match the library's functions in arguments, result and calling convention. The
   casts from void* below keep the compiler from noticing a mismatch. */
typedef int(QELV_CALL* PathFn)(const char*);
typedef int(QELV_CALL* IntFn)(void);
typedef float(QELV_CALL* FloatFn)(void);
typedef void(QELV_CALL* VoidFn)(void);
typedef void(QELV_CALL* ImportFn)(const unsigned char*, int, int);
typedef void(QELV_CALL* ShortFn)(short);
typedef void(QELV_CALL* IntSetFn)(int);
typedef void(QELV_CALL* DoubleFn)(double);

static int passed = 0;
static int failed = 0;

/* A failed check is counted and printed but does not stop the run, so one run can report several
   failures. */
static void check(int condition, const char* what, long got) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s (got %ld)\n", what, got);
    }
}

/* A missing entry is returned as null after being counted; main stops on the failure count before
   it calls anything. */
static void* need(Library library, const char* name) {
    void* entry = bindEntry(library, name);
    check(entry != NULL, name, 0);
    return entry;
}

/* The file is opened for reading, so one that exists but cannot be read counts as absent. */
static int fileExists(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    fclose(file);
    return 1;
}

int main(int argc, char** argv) {
    /* Three arguments make argc 4, and the six settings, given all together or not at all, make it
       10. */
    if (argc != 4 && argc != 10) {
        fprintf(stderr, "usage: qelv_client <library> <picture> <out> [low hi minimumArea absolute relative linear]\n");
        return 2;
    }
    Library library = openLibrary(argv[1]);
    if (library == NULL) {
        printf("FAILED: cannot load %s\n0 passed, 1 failed\n", argv[1]);
        return 1;
    }

    PathFn open = (PathFn)need(library, "QELV_Open");
    ImportFn import = (ImportFn)need(library, "QELV_Import");
    IntFn vectorize = (IntFn)need(library, "QELV_Vectorize");
    /* This function is looked up under its C++ decorated name; a check below requires that the
       plain name is not found. */
    IntFn segmentation = (IntFn)need(library, "?QELV_Segmentation@@YGHXZ");
    IntFn release = (IntFn)need(library, "QELV_Free");
    PathFn exportSvg = (PathFn)need(library, "QELV_ExportSVG");
    PathFn exportEps = (PathFn)need(library, "QELV_ExportEPS");
    PathFn exportPs = (PathFn)need(library, "QELV_ExportPS");
    FloatFn getProgress = (FloatFn)need(library, "QELV_GetProgress");
    IntFn getGlobalProgress = (IntFn)need(library, "QELV_GetGlobalProgress");
    IntFn getStatus = (IntFn)need(library, "QELV_GetStatus");
    VoidFn cancel = (VoidFn)need(library, "QELV_Cancel");
    ShortFn setLow = (ShortFn)need(library, "QELV_SetLowColorThreshold");
    ShortFn setHi = (ShortFn)need(library, "QELV_SetHiColorThreshold");
    IntSetFn setMinimumArea = (IntSetFn)need(library, "QELV_SetMinimumArea");
    DoubleFn setAbsolute = (DoubleFn)need(library, "QELV_SetAbsoluteCurveFit");
    DoubleFn setRelative = (DoubleFn)need(library, "QELV_SetRelativeCurveFit");
    DoubleFn setLinear = (DoubleFn)need(library, "QELV_SetLinearSimplify");
    /* Plain names only: the decorated forms must not be found. */
    check(bindEntry(library, "QELV_Open@4") == NULL && bindEntry(library, "_QELV_Open@4") == NULL, "no decorated QELV_Open", 0);
    /* bindEntry is called directly because need would count the expected null as a failure. */
    check(bindEntry(library, "QELV_Segmentation") == NULL, "no plain QELV_Segmentation", 0);
    /* Going on would mean calling through a null pointer if a lookup failed. */
    if (failed > 0) {
        printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    char svg[1024], eps[1024], ps[1024], blocked[1024];
    snprintf(svg, sizeof svg, "%s.svg", argv[3]);
    snprintf(eps, sizeof eps, "%s.eps", argv[3]);
    snprintf(ps, sizeof ps, "%s.ps", argv[3]);
    /* The export can fail as expected only while no folder named <out>.no-such-folder exists. */
    snprintf(blocked, sizeof blocked, "%s.no-such-folder/x.svg", argv[3]);

    /* These reads have to come before any other library call, since they check the state right
       after loading. */
    int result = getStatus();
    check(result == QELV_STATUS_NONE, "status before any call is 0", result);
    check(getProgress() == 0.0f, "progress before any call is 0", (long)getProgress());
    check(getGlobalProgress() == 0, "global progress before any call is 0", getGlobalProgress());

    /* Nothing to export yet. */
    result = exportSvg(svg);
    check(result == QELV_ERROR_INPUT_MISSING, "SVG export without a conversion gives -4", result);
    check(getStatus() == QELV_ERROR_INPUT_MISSING, "status -4 after it", getStatus());
    /* The output file must be absent when the program starts: an <out>.svg left by an earlier run
       fails this check. */
    check(!fileExists(svg), "no file written without a conversion", 0);
    result = segmentation();
    check(result == QELV_ERROR_INPUT_MISSING, "segmentation without a picture gives -4", result);

    result = open("no-such-picture.png");
    check(result == QELV_ERROR_FAILED, "opening a missing picture gives -1", result);
    /* A failed open is reported by its result alone; the status still reads opened, unlike a
       failed export, which also sets the status to its error code. */
    check(getStatus() == QELV_STATUS_OPENED, "status 1 after a failed open", getStatus());

    result = open(argv[2]);
    /* A picture of 70 x 46 pixels, for example, gives 9660. */
    check(result > 0 && result % 3 == 0, "opening the picture gives width * height * 3", result);
    check(getStatus() == QELV_STATUS_OPENED, "status 1 after the open", getStatus());

    /* Without the six arguments no setter is called before the conversion, so the library's own
       defaults apply. */
    if (argc == 10) {
        setLow((short)atoi(argv[4]));
        setHi((short)atoi(argv[5]));
        setMinimumArea(atoi(argv[6]));
        setAbsolute(atof(argv[7]));
        setRelative(atof(argv[8]));
        setLinear(atof(argv[9]));
    }

    /* A cancel request made while nothing runs is cleared by the next run. */
    cancel();
    const int regions = segmentation();
    check(regions > 0, "segmentation gives the region count", regions);
    check(getStatus() == QELV_STATUS_SIMPLIFYING, "status 3 after the segmentation", getStatus());
    const int surfaces = vectorize();
    /* Equal counts show that the conversion neither drops nor adds regions after the separate
       segmentation step. */
    check(surfaces == regions, "vectorising after the segmentation gives one surface per region", surfaces);
    check(getStatus() == QELV_STATUS_FINISHED, "status 6 after the conversion", getStatus());
    check(getGlobalProgress() == 100, "global progress 100 at the end", getGlobalProgress());

    /* Each export is written twice: the second replaces the first file. */
    for (int round = 0; round < 2; ++round) {
        result = exportSvg(svg);
        check(result == 0, "SVG export", result);
        result = exportEps(eps);
        check(result == 0, "EPS export", result);
        result = exportPs(ps);
        check(result == 0, "PostScript export", result);
    }
    /* This comes after both rounds and shows only that the files can be opened, not what they
       contain. */
    check(fileExists(svg) && fileExists(eps) && fileExists(ps), "the three files exist", 0);
    result = exportSvg(blocked);
    check(result == QELV_ERROR_OUTPUT_UNWRITABLE, "export into a missing folder gives -5", result);
    check(getStatus() == QELV_ERROR_OUTPUT_UNWRITABLE, "status -5 after it", getStatus());

    /* A caller's buffer: two colours side by side, two pixels each. */
    static const unsigned char pixels[] = {10, 20, 30, 10, 20, 30, 200, 10, 10, 200, 10, 10};
    import(pixels, 4, 1);
    /* Each colour covers just two pixels, and a minimum area given on the command line may be
       larger, so it is set to 1 here. No segmentation call comes first: vectorize has to do the
       whole conversion itself. */
    setMinimumArea(1);
    result = vectorize();
    check(result == 2, "an imported buffer of two colours gives two surfaces", result);

    result = release();
    check(result == 0, "free gives 0", result);
    result = vectorize();
    /* Free must discard the imported picture too, so the result is the same as when nothing was
       ever opened. */
    check(result == QELV_ERROR_INPUT_MISSING, "vectorising after free gives -4", result);

    /* The function pointers are invalid once the library is unloaded, so this follows the last
       call through them. */
    closeLibrary(library);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
