/* qelv: raster picture to vector picture conversion, reentrant C interface.
 *
 * Beside the classic interface of qelv.h, which keeps one conversion per process, this
 * interface works on objects that the caller owns: any number of conversions may run at
 * the same time on different threads. It keeps no process-wide state and writes no
 * trace log.
 *
 *   qelv_settings* settings = qelv_settings_new();
 *   qelv_settings_set_low_color_threshold(settings, 40);     (checked: a status code)
 *   qelv_converter* converter = qelv_converter_new(settings);
 *   qelv_settings_free(settings);                             (the converter holds a copy)
 *   qelv_result* result = NULL;
 *   if (qelv_convert_file(converter, "photo.jpg", &result) == QELV_OK) {
 *       qelv_result_write_file(result, QELV_FORMAT_SVG, "photo.svg");
 *       qelv_result_free(result);
 *   } else {
 *       fprintf(stderr, "%s\n", qelv_converter_message(converter));
 *   }
 *   qelv_converter_free(converter);
 *
 * Conventions:
 * - Every function that can fail returns a status code (QELV_OK or a negative QELV_E_*
 *   value). The object concerned then holds a message in plain English that says what
 *   went wrong, naming the file where there is one (qelv_settings_message,
 *   qelv_converter_message, qelv_result_message). Messages are per object, never global.
 * - Objects are opaque; every one made by a *_new or handed out by a conversion is
 *   released by its matching *_free, which accepts NULL. No structure crosses this
 *   interface, so the binary interface does not change when the library grows.
 * - Strings are NUL-terminated byte strings (paths in the system's encoding). The library
 *   reads caller memory only during the call and keeps no pointer to it.
 * - Threads: an object may be used by one thread at a time, unless a function says
 *   otherwise; different objects may be used on different threads at the same time.
 *   qelv_converter_cancel may be called from any thread at any time.
 *
 * Pictures through this interface are converted exactly as through qelv.h with the same
 * settings, except that there is no region limit unless one is set, pictures over the
 * pixel limit are refused, a file's format comes from its content and a JPEG is turned
 * as its EXIF orientation says.
 */
#ifndef QELV_CONVERTER_H
#define QELV_CONVERTER_H

#include <stddef.h>

#if defined(QELV_BUILDING_LIBRARY) && !defined(_WIN32)
#define QELV_CONVERTER_API __attribute__((visibility("default")))
#else
#define QELV_CONVERTER_API
#endif

/* ---- Status codes ------------------------------------------------------------------ */

#define QELV_OK 0
#define QELV_E_TOO_MANY_REGIONS (-1) /* the region limit set in the settings was reached */
#define QELV_E_CANCELLED (-3)        /* cancelled by the progress callback or qelv_converter_cancel */
#define QELV_E_WRITE (-5)            /* an output could not be created or completely written */
#define QELV_E_ARGUMENT (-6)         /* a null pointer, an unknown format or pixel layout */
#define QELV_E_RANGE (-7)            /* a setting outside its range; the setting is unchanged */
#define QELV_E_UNREADABLE (-8)       /* the file is missing or unreadable, or the bytes are no picture */
#define QELV_E_SIZE (-9)             /* a picture size of zero, or over the pixel limit (see the settings) */
#define QELV_E_MEMORY (-10)          /* the memory budget would be exceeded, or memory ran out */
#define QELV_E_BUSY (-11)            /* the converter is running a conversion on another thread */

/* ---- Stages (progress callback) ---------------------------------------------------- */

#define QELV_STAGE_GROWING 1  /* reading the picture, then region growing: 4-connected regions of similar colour */
#define QELV_STAGE_MERGING 2  /* small and similar regions merged into their neighbours */
#define QELV_STAGE_CONTOURS 3 /* region boundaries traced into shared contours */
#define QELV_STAGE_FITTING 4  /* contours fitted with lines and cubic Bézier curves */
/* Where stage 1's fraction passes from reading to growing: below it the picture is read
 * (for a file or bytes in memory, the share of them the decoder has read; for raw pixels,
 * their copy), from it on regions grow. Reading ends with a report of exactly this value. */
#define QELV_STAGE_GROWING_READ_SHARE 0.5f

/* ---- Output formats and pixel layouts ---------------------------------------------- */

#define QELV_FORMAT_SVG 1 /* SVG document, as QELV_ExportSVG writes it */
#define QELV_FORMAT_EPS 2 /* Encapsulated PostScript 3.0, as QELV_ExportEPS */
#define QELV_FORMAT_PS 3  /* PostScript with an EPSF-2.0 header, as QELV_ExportPS */
#define QELV_FORMAT_PDF 4 /* one-page PDF (page = picture size), filled paths in RGB, zlib-compressed */

/* Output styles (qelv_settings_set_output), for every format:
 * CLASSIC: byte for byte what QELV_ExportSVG / EPS / PS write (a PDF is written as EXACT).
 * EXACT:   coordinates on a 1/10000 px grid, so no renderer sees them differ from the
 *          fitted curves (the classic 4 significant digits can), and an SVG viewBox so the
 *          picture scales with its box; neighbouring areas share each boundary exactly,
 *          which anti-aliasing renderers show as a faint line of background along seams.
 * SEALED:  as EXACT, with an underlay (every outline stroked 0.5 px in its own colour
 *          beneath the exact fills) that keeps the background from showing through. */
#define QELV_OUTPUT_CLASSIC 0
#define QELV_OUTPUT_EXACT 1
#define QELV_OUTPUT_SEALED 2

#define QELV_PIXELS_RGB 3  /* 3 bytes a pixel: red, green, blue */
#define QELV_PIXELS_RGBA 4 /* 4 bytes a pixel: red, green, blue, alpha (used as qelv_settings_set_alpha says) */

/* What alpha does (qelv_settings_set_alpha), for RGBA pixels and decoded pictures with alpha:
 * IGNORE: alpha is dropped; every pixel belongs to an area, as in the classic interface.
 * KEEP:   pixels whose alpha is below the alpha threshold belong to no area: they never
 *         join or merge with opaque regions, no path covers them, and the outlines of the
 *         opaque areas along them stay exact (those contours are the areas' own).
 *         When the picture has transparent pixels every area is written with its
 *         holes (subpaths running the other way round, filled by the nonzero rule), so
 *         transparent patches enclosed by areas stay empty too. With QELV_OUTPUT_SEALED
 *         the underlay leaves out the edges that face transparency, so sealed files
 *         keep transparent pixels as clean as exact ones. */
#define QELV_ALPHA_IGNORE 0
#define QELV_ALPHA_KEEP 1

/* ---- Defaults and ranges of the settings ------------------------------------------- */

#define QELV_DEFAULT_LOW_COLOR_THRESHOLD 30
#define QELV_DEFAULT_HI_COLOR_THRESHOLD 150
#define QELV_DEFAULT_MINIMUM_AREA 10
#define QELV_DEFAULT_ABS_CURVE_FIT 0.0
#define QELV_DEFAULT_REL_CURVE_FIT 0.25
#define QELV_DEFAULT_LINEAR_SIMPLIFY 0.5
#define QELV_DEFAULT_REGION_LIMIT 0          /* no limit */
#define QELV_DEFAULT_MEMORY_BUDGET_MB 4096   /* megabytes (2^20 bytes) */
#define QELV_DEFAULT_OUTPUT QELV_OUTPUT_CLASSIC
#define QELV_DEFAULT_ALPHA QELV_ALPHA_IGNORE
#define QELV_DEFAULT_ALPHA_THRESHOLD 128 /* 1..255: alpha below it is transparent */
/* 2^28 pixels (268.4 million): the largest picture whose working data fits the default
 * memory budget (16 bytes a pixel), so the default refuses no picture that the budget
 * would let through, only earlier: from the header, before any pixel memory. */
#define QELV_DEFAULT_PIXEL_LIMIT 268435456LL
#define QELV_MAX_REGION_LIMIT 2147483647LL
#define QELV_MAX_MEMORY_BUDGET_MB 1048576LL  /* 1 TB */
#define QELV_DEFAULT_THREADS 0 /* as many as the processors, by the picture's size */
#define QELV_MAX_THREADS 1024
/* The largest picture at all, as in qelv.h: width * height * 3 fits a signed 32-bit number. */
#define QELV_MAX_PIXEL_LIMIT 715827882LL

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qelv_settings qelv_settings;
typedef struct qelv_converter qelv_converter;
typedef struct qelv_result qelv_result;
typedef struct qelv_pool qelv_pool;

/* Short English name of a status code ("cancelled", "too many regions"...); a static
 * string, never NULL. Any thread. */
QELV_CONVERTER_API const char* qelv_status_name(int status);

/* ---- Settings ---------------------------------------------------------------------- *
 * The six tuning values of qelv.h with the same meaning and defaults, plus the region
 * limit, the memory budget and the pixel limit. A setter checks its value: outside the
 * range it returns QELV_E_RANGE, leaves the setting as it was and says why in
 * qelv_settings_message; a NULL object gives QELV_E_ARGUMENT. Getters of a NULL object
 * return the default.
 * Several threads may read one settings object (qelv_converter_new, getters) at the same
 * time, as long as none modifies it meanwhile. */

/* A new object holding the defaults; NULL only when memory is exhausted. Free with
 * qelv_settings_free. */
QELV_CONVERTER_API qelv_settings* qelv_settings_new(void);
/* A new object with the same values (and an empty message); NULL when settings is NULL
 * or memory is exhausted. */
QELV_CONVERTER_API qelv_settings* qelv_settings_copy(const qelv_settings* settings);
QELV_CONVERTER_API void qelv_settings_free(qelv_settings* settings);

/* Colour distance below which a pixel joins the region grown from a seed pixel.
 * -32768..32767; a negative value acts like its magnitude (as in qelv.h). [30] */
QELV_CONVERTER_API int qelv_settings_set_low_color_threshold(qelv_settings* settings, int value);
/* Merge bound for one-pixel regions, falling to the low threshold at the minimum area.
 * -32768..32767. [150] */
QELV_CONVERTER_API int qelv_settings_set_hi_color_threshold(qelv_settings* settings, int value);
/* Area in pixels over which the merge bound falls. Any int; only its low 16 bits count
 * and 0 acts as 1 (as in qelv.h). [10] */
QELV_CONVERTER_API int qelv_settings_set_minimum_area(qelv_settings* settings, int value);
/* Fixed part of the fitting tolerance, in pixels. Any finite number. [0.0] */
QELV_CONVERTER_API int qelv_settings_set_abs_curve_fit(qelv_settings* settings, double value);
/* Tolerance added per square root of a contour's length. Any finite number. [0.25] */
QELV_CONVERTER_API int qelv_settings_set_rel_curve_fit(qelv_settings* settings, double value);
/* Curves within this many pixels of their chord become lines. Any finite number. [0.5] */
QELV_CONVERTER_API int qelv_settings_set_linear_simplify(qelv_settings* settings, double value);
/* A conversion that grows this many regions or more is refused with
 * QELV_E_TOO_MANY_REGIONS, exactly where qelv.h refuses at 65500. 0 (the default) means
 * no limit; 0..QELV_MAX_REGION_LIMIT. */
QELV_CONVERTER_API int qelv_settings_set_region_limit(qelv_settings* settings, long long limit);
/* Memory, in megabytes, that one conversion may use for its working data. It is checked
 * while regions grow and neighbours are listed, from the counts reached so far: a
 * picture that would need more is refused with QELV_E_MEMORY and a message "needs about
 * N MB" before that memory is taken. 0 means no budget; 0..QELV_MAX_MEMORY_BUDGET_MB.
 * [4096] The default does not depend on the machine, so results never do either. */
QELV_CONVERTER_API int qelv_settings_set_memory_budget(qelv_settings* settings, long long megabytes);
/* Largest width * height a conversion takes. A file's or encoded bytes' header is checked
 * against it before any pixel memory is taken (raw pixels before they are copied); a
 * larger picture is refused with QELV_E_SIZE and a message giving both sizes ("it is too
 * large: 26000 x 26000 pixels (676.0 million pixels), over the limit of 268.4 million
 * pixels"). 0 means no limit but qelv.h's size limit, QELV_MAX_PIXEL_LIMIT;
 * 0..QELV_MAX_PIXEL_LIMIT. [QELV_DEFAULT_PIXEL_LIMIT] */
QELV_CONVERTER_API int qelv_settings_set_pixel_limit(qelv_settings* settings, long long pixels);
/* The output style of the results of later conversions (QELV_OUTPUT_*). [CLASSIC] */
QELV_CONVERTER_API int qelv_settings_set_output(qelv_settings* settings, int output);
/* What alpha does (QELV_ALPHA_*). [IGNORE] */
QELV_CONVERTER_API int qelv_settings_set_alpha(qelv_settings* settings, int alpha);
/* With QELV_ALPHA_KEEP, pixels whose alpha is below this are transparent; 1..255. [128] */
QELV_CONVERTER_API int qelv_settings_set_alpha_threshold(qelv_settings* settings, int threshold);
/* Threads one conversion may work on, the calling thread among them (the first touch of
 * the picture's large buffers, neighbour finding, boundary tracing, curve fitting): 1
 * works on the calling thread alone, N on up to N, 0 on as many as the machine has
 * processors where the picture is large enough to gain from them (a small one stays on
 * the calling thread). A program running several conversions at once can give each its
 * share of the processors, or let them share one worker pool (qelv_settings_set_pool).
 * Results, progress values and cancel points are the same whatever it is.
 * 0..QELV_MAX_THREADS. [0] */
QELV_CONVERTER_API int qelv_settings_set_threads(qelv_settings* settings, int threads);
/* The worker pool that later converters made from these settings, and their results'
 * writers, run their threaded stages on (see Worker pool below); NULL, the default: each
 * stage starts threads of its own. The settings, and every converter and result made
 * with them, hold the pool, so the caller may free its handle at any time. With a pool,
 * the threads setting still says into how many parts a stage is cut, and 0 (one per
 * processor) lets the pool's free workers take as many as they can. [NULL] */
QELV_CONVERTER_API int qelv_settings_set_pool(qelv_settings* settings, qelv_pool* pool);

QELV_CONVERTER_API int qelv_settings_low_color_threshold(const qelv_settings* settings);
QELV_CONVERTER_API int qelv_settings_hi_color_threshold(const qelv_settings* settings);
QELV_CONVERTER_API int qelv_settings_minimum_area(const qelv_settings* settings);
QELV_CONVERTER_API double qelv_settings_abs_curve_fit(const qelv_settings* settings);
QELV_CONVERTER_API double qelv_settings_rel_curve_fit(const qelv_settings* settings);
QELV_CONVERTER_API double qelv_settings_linear_simplify(const qelv_settings* settings);
QELV_CONVERTER_API long long qelv_settings_region_limit(const qelv_settings* settings);
QELV_CONVERTER_API long long qelv_settings_memory_budget(const qelv_settings* settings);
QELV_CONVERTER_API long long qelv_settings_pixel_limit(const qelv_settings* settings);
QELV_CONVERTER_API int qelv_settings_output(const qelv_settings* settings);
QELV_CONVERTER_API int qelv_settings_alpha(const qelv_settings* settings);
QELV_CONVERTER_API int qelv_settings_alpha_threshold(const qelv_settings* settings);
QELV_CONVERTER_API int qelv_settings_threads(const qelv_settings* settings);

/* Why the last failing setter failed, "" when none has failed. Owned by the object,
 * valid until its next setter call or its release. */
QELV_CONVERTER_API const char* qelv_settings_message(const qelv_settings* settings);

/* ---- Worker pool ------------------------------------------------------------------- *
 * Threads that conversions running at the same time share for their threaded stages.
 * Without a pool, each threaded stage of a conversion starts threads and ends them,
 * which suits one conversion at a time. A program that runs several at once (a batch, a
 * server) gives them one pool: a stage's parts go to whichever workers are free, so the
 * processors stay busy while some conversions are in a one-thread stage, and no thread
 * is started per stage. Results are the same with or without a pool. Any number of
 * converters on any threads may use one pool at the same time. */

/* A new pool of `threads` workers, 1..QELV_MAX_THREADS, or 0 for one per processor; free
 * the handle with qelv_pool_free. NULL when threads is out of range, or when no thread
 * or memory can be had. Any thread. */
QELV_CONVERTER_API qelv_pool* qelv_pool_new(int threads);
/* Gives up the caller's hold on the pool (NULL is accepted); the handle is gone. The
 * workers end once no settings, converter or result holds the pool either: the call
 * that releases the last holder waits for them. Any thread. */
QELV_CONVERTER_API void qelv_pool_free(qelv_pool* pool);

/* ---- Converter --------------------------------------------------------------------- *
 * Runs conversions with a copy of the settings it was made with, one at a time; make one
 * converter per thread to convert several pictures at once. A conversion runs entirely
 * on the thread that calls qelv_convert_*. */

/* Progress callback, called on the converting thread: at the start of every stage
 * (stage_fraction 0), whenever the stage has advanced by about a thousandth, and at its
 * end (stage_fraction 1). stage is QELV_STAGE_*; stage_fraction and overall_fraction lie
 * in 0..1; the first never decreases within a stage, the second never within a
 * conversion (it weighs the stages 10, 40, 40 and 10 per cent). Stage 1 starts before the
 * picture is read: its fractions below QELV_STAGE_GROWING_READ_SHARE follow the reading
 * (a large file reports while it loads, about a hundredth of it at a time), the rest the
 * growing. A non-zero return cancels the conversion, also while the picture is read: it
 * then returns QELV_E_CANCELLED. The callback must not call functions of the same
 * converter other than qelv_converter_cancel. */
typedef int (*qelv_progress_fn)(void* user, int stage, float stage_fraction, float overall_fraction);

/* A new converter with a copy of settings (NULL: the defaults); NULL only when memory is
 * exhausted. Free with qelv_converter_free, never while one of its conversions runs. */
QELV_CONVERTER_API qelv_converter* qelv_converter_new(const qelv_settings* settings);
QELV_CONVERTER_API void qelv_converter_free(qelv_converter* converter);

/* Installs (or, with NULL, removes) the progress callback for later conversions; user is
 * passed back to it unchanged. Not while a conversion of this converter runs. */
QELV_CONVERTER_API int qelv_converter_set_progress(qelv_converter* converter, qelv_progress_fn callback, void* user);

/* Asks the conversion running on this converter to stop (reading the picture included:
 * the decoder looks at the request at every read); it returns QELV_E_CANCELLED, makes no
 * result and writes nothing. A request made while no conversion runs cancels
 * the next one; every conversion clears the request when it returns. Any thread, at any
 * time while the converter exists. */
QELV_CONVERTER_API void qelv_converter_cancel(qelv_converter* converter);

/* Convert a picture. On QELV_OK *result receives a new result object (free it with
 * qelv_result_free); on any failure *result is set to NULL (when result is not NULL),
 * nothing is kept and qelv_converter_message says why. The codes: QELV_E_ARGUMENT,
 * QELV_E_UNREADABLE, QELV_E_SIZE, QELV_E_TOO_MANY_REGIONS, QELV_E_MEMORY,
 * QELV_E_CANCELLED, QELV_E_BUSY.
 * Pictures larger than the pixel limit of the settings are refused (QELV_E_SIZE).
 * A file or encoded bytes that give no picture are QELV_E_UNREADABLE, and the message
 * says why in plain words: no such file, permission denied, a folder, empty, not a
 * picture (and what it is when the content tells: "a PDF document", "text"), a format
 * that is recognised but not read, truncated, damaged. */

/* A picture file of any format the library's decoder reads. The content decides the
 * format, the name's extension only between formats that the content cannot tell apart
 * (a PNG named .jpg or without extension is read as the PNG it is; QELV_Open goes by the
 * name). A JPEG is turned as its EXIF orientation says, as viewers show it (QELV_Open
 * keeps the stored rows). */
QELV_CONVERTER_API int qelv_convert_file(qelv_converter* converter, const char* path, qelv_result** result);
/* An encoded picture file held in memory (size bytes at data), read as by
 * qelv_convert_file (with nothing but the content to decide the format). The bytes are
 * only read during the call. */
QELV_CONVERTER_API int qelv_convert_memory(qelv_converter* converter, const void* data, size_t size,
                                           qelv_result** result);
/* Raw 8-bit pixels, top row first: height rows of width pixels in the given layout
 * (QELV_PIXELS_RGB or QELV_PIXELS_RGBA), each row starting stride bytes after the one
 * before (stride >= width * bytes per pixel). The pixels are only read during the call. */
QELV_CONVERTER_API int qelv_convert_pixels(qelv_converter* converter, const unsigned char* pixels, int width,
                                           int height, size_t stride, int layout, qelv_result** result);

/* Why the last conversion of this converter failed, naming the file where there is one;
 * "" after a successful one. Owned by the converter, valid until its next conversion or
 * its release. */
QELV_CONVERTER_API const char* qelv_converter_message(const qelv_converter* converter);

/* ---- Result ------------------------------------------------------------------------ *
 * A finished conversion; it depends on nothing else (the converter may be freed first).
 * The query functions may be called from several threads at once; a writer may run
 * concurrently with queries and with other writers of the same result, but the message
 * then belongs to whichever writer failed last. */

QELV_CONVERTER_API void qelv_result_free(qelv_result* result);

QELV_CONVERTER_API int qelv_result_width(const qelv_result* result);  /* pixels; 0 for NULL */
QELV_CONVERTER_API int qelv_result_height(const qelv_result* result); /* pixels; 0 for NULL */
/* Regions grown before merging (what the region limit counts); 0 for NULL. */
QELV_CONVERTER_API long long qelv_result_grown_regions(const qelv_result* result);
/* Regions left after merging: the filled areas written, one path each; 0 for NULL. */
QELV_CONVERTER_API long long qelv_result_areas(const qelv_result* result);

/* Writes the picture in format (QELV_FORMAT_*) to the file path, replacing it whole:
 * the file appears only once completely written. QELV_E_WRITE when it cannot be created
 * or completely written (no file, not even a part, is left behind then, and an existing
 * file keeps its old content); QELV_E_ARGUMENT for a NULL result or path or an unknown
 * format. In the output style of the settings the conversion ran with: with
 * QELV_OUTPUT_CLASSIC (the default) the bytes are exactly those of the matching
 * QELV_Export* of qelv.h. */
QELV_CONVERTER_API int qelv_result_write_file(qelv_result* result, int format, const char* path);

/* Writes the picture into a new buffer: *data receives it (free it with
 * qelv_buffer_free) and *size its length in bytes; a NUL follows the last byte so the
 * text may be read as a string. On failure *data is NULL and *size 0. title is what the
 * EPS and PostScript "%%Title:" line names (the file writer names its path there); NULL
 * leaves it empty; SVG does not use it. QELV_E_MEMORY when the buffer cannot be had. */
QELV_CONVERTER_API int qelv_result_write_memory(qelv_result* result, int format, const char* title, char** data,
                                                size_t* size);
QELV_CONVERTER_API void qelv_buffer_free(char* data);

/* Hands the picture to write in pieces, in order, on the calling thread; user is passed
 * back unchanged; title as for qelv_result_write_memory. A non-zero return from write
 * stops the output: the call then returns QELV_E_WRITE. Line ends are "\n" on every platform in memory and callback output. */
typedef int (*qelv_write_fn)(void* user, const char* data, size_t size);
QELV_CONVERTER_API int qelv_result_write_callback(qelv_result* result, int format, const char* title,
                                                  qelv_write_fn write, void* user);

/* Why the last failing writer of this result failed, naming the file where there is
 * one; "" when none has failed. Valid until the next writer call or the release. */
QELV_CONVERTER_API const char* qelv_result_message(const qelv_result* result);

#ifdef __cplusplus
}
#endif

#endif /* QELV_CONVERTER_H */
