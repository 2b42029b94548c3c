/* qelv: raster picture to vector picture conversion, flat C interface.
 *
 * The library keeps one conversion state for the whole process; no handle crosses
 * this interface. A typical use:
 *   QELV_Open(path) -> setters -> QELV_Vectorize() -> QELV_ExportSVG(out) -> QELV_Free()
 *
 * Threads: every function runs on the thread that calls it, and only one conversion
 * runs at a time. While QELV_Vectorize (or QELV_Segmentation) runs, one other thread
 * may call QELV_GetStatus, QELV_GetProgress, QELV_GetGlobalProgress and QELV_Cancel;
 * no other function may run concurrently with a conversion or with another function.
 *
 * Strings are NUL-terminated byte strings in the system code page; the library only
 * reads them during the call and keeps no pointer to them.
 *
 * The library writes a trace of its work to "qelvlogs.txt" in the current directory
 * of the process at load time (truncated at every load).
 */
#ifndef QELV_H
#define QELV_H

#if defined(_WIN32) && !defined(_WIN64)
#define QELV_CALL __stdcall
#else
#define QELV_CALL
#endif

#if defined(QELV_BUILDING_LIBRARY)
#if defined(_WIN32)
#define QELV_API
#else
#define QELV_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define QELV_API __declspec(dllimport)
#else
#define QELV_API
#endif

/* Status values (QELV_GetStatus) and negative results. */
#define QELV_STATUS_NONE 0           /* nothing done yet */
#define QELV_STATUS_OPENED 1         /* a picture was opened (or an open was tried) */
#define QELV_STATUS_SEGMENTATION 2   /* stage 1/4 running: region growing */
#define QELV_STATUS_SIMPLIFYING 3    /* stage 2/4 running: region merging; also after QELV_Segmentation */
#define QELV_STATUS_CONTOURS 4       /* stage 3/4 running: contour extraction */
#define QELV_STATUS_FITTING 5        /* stage 4/4 running: curve fitting */
#define QELV_STATUS_FINISHED 6       /* conversion finished */
#define QELV_ERROR_FAILED (-1)           /* picture unreadable (QELV_Open) or too many regions */
#define QELV_ERROR_CANCELLED (-3)        /* cancelled; also the status after too many regions in QELV_Segmentation */
#define QELV_ERROR_INPUT_MISSING (-4)    /* no picture, no segmented image or no vector image */
#define QELV_ERROR_OUTPUT_UNWRITABLE (-5) /* an export's file could not be created or fully written */

/* Segmentations that find this many regions or more are refused. */
#define QELV_REGION_LIMIT 65500

#ifdef __cplusplus
extern "C" {
#endif

/* Loads a picture file of any format FreeImage reads (the extension decides).
 * Returns width * height * 3, or -1 when the picture cannot be read (no picture is
 * kept then). Sets status 1 whatever the outcome. */
QELV_API int QELV_CALL QELV_Open(const char* path);

/* Copies a caller's buffer of width * height pixels, 3 bytes each (red, green, blue),
 * rows top first without gaps. The buffer is only read. A null buffer, or sizes that
 * are zero, negative or too large for the 32-bit byte count, keep no picture.
 * Leaves the status unchanged. */
QELV_API void QELV_CALL QELV_Import(const unsigned char* pixels, int width, int height);

/* Runs the whole conversion of the current picture (segmenting first when a picture
 * arrived or a segmentation setting changed since the last segmentation).
 * Returns the number of filled areas, or -1 (too many regions), -3 (cancelled),
 * -4 (no picture). */
QELV_API int QELV_CALL QELV_Vectorize(void);

/* Releases the picture and every result. Always 0. Settings and status stay. */
QELV_API int QELV_CALL QELV_Free(void);

/* Write the last conversion. 0 on success; -4 when there is no complete conversion
 * (status -4, no file touched); -5 when the file cannot be created or fully written
 * (status -5, no file left behind). An existing file is replaced. */
QELV_API int QELV_CALL QELV_ExportSVG(const char* path);
QELV_API int QELV_CALL QELV_ExportEPS(const char* path);
QELV_API int QELV_CALL QELV_ExportPS(const char* path);

/* Queries; safe to call from a second thread while a conversion runs. */
QELV_API float QELV_CALL QELV_GetProgress(void);     /* fraction 0..1 of the running stage */
QELV_API int QELV_CALL QELV_GetGlobalProgress(void); /* percentage 0..100 of the whole conversion */
QELV_API int QELV_CALL QELV_GetStatus(void);         /* one of the status values above */

/* Asks the running stage to stop; the run then returns -3. Safe from a second thread.
 * A request made while nothing runs is cleared by the next run. */
QELV_API void QELV_CALL QELV_Cancel(void);

/* Tuning values (defaults in brackets). */
QELV_API void QELV_CALL QELV_SetLowColorThreshold(short value);  /* [30] colour distance that grows a region */
QELV_API void QELV_CALL QELV_SetHiColorThreshold(short value);   /* [150] merge bound for tiny regions */
QELV_API void QELV_CALL QELV_SetMinimumArea(int value);          /* [10] area, in pixels, below which merging is generous */
QELV_API void QELV_CALL QELV_SetAbsoluteCurveFit(double value);  /* [0.0] fixed part of the fitting tolerance, pixels */
QELV_API void QELV_CALL QELV_SetRelativeCurveFit(double value);  /* [0.25] tolerance per square root of contour length */
QELV_API void QELV_CALL QELV_SetLinearSimplify(double value);    /* [0.5] curves flatter than this become lines, pixels */

#ifdef __cplusplus
}
#endif

/* QELV_Segmentation runs only the first two stages and returns the region count, or
 * -1 (too many regions; status -3), -3 (cancelled) or -4 (no picture).
 * It is exported only under the decorated name "?QELV_Segmentation@@YGHXZ"; clients
 * that bind functions by name must use that string. */
#if defined(_WIN32) && defined(__cplusplus)
/* A C++ declaration with the __stdcall convention carries exactly that decorated name. */
QELV_API int QELV_CALL QELV_Segmentation(void);
#elif defined(__cplusplus) && !defined(QELV_BUILDING_LIBRARY)
#include <dlfcn.h>
/* ELF has no symbol for a plain call to such a name: bind it once through the loader. */
inline int QELV_Segmentation() {
    using Entry = int (*)();
    static const Entry entry = [] {
        Dl_info info{};
        void* symbol = nullptr;
        if (dladdr(reinterpret_cast<void*>(&QELV_Open), &info) != 0 && info.dli_fname != nullptr) {
            if (void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
                symbol = dlsym(handle, "?QELV_Segmentation@@YGHXZ");
                dlclose(handle);
            }
        }
        return reinterpret_cast<Entry>(symbol);
    }();
    return entry != nullptr ? entry() : QELV_ERROR_INPUT_MISSING;
}
#endif

#endif /* QELV_H */
