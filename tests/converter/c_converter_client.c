/* The reentrant interface's header is valid C: this client includes it beside qelv.h,
 * converts the picture named on its command line (on a worker pool) to memory and to a
 * file, and checks the codes and messages of a few refused calls. Exit status 0 when
 * everything matched. */
#include <stdio.h>
#include <string.h>

#include "qelv.h"
#include "qelv/converter.h"

/* Takes one straight pass through the C interface: settings and a pool feed a converter, the
   converter makes a result, and the result is written out. Each check goes through expect, which
   counts a mismatch in failures and lets the run go on, so one run can report several; main turns
   the count into the exit status. The progress callback leaves its trace in stages_seen, which
   main reads once the conversion has returned. */
static int failures = 0;

static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* One bit per stage number: stage 3 sets 1 << 3 = 8, so repeated reports of a stage change
   nothing. */
static int stages_seen = 0;

static int on_progress(void* user, int stage, float stage_fraction, float overall_fraction) {
    (void)user;
    (void)stage_fraction;
    (void)overall_fraction;
    stages_seen |= 1 << stage;
    return 0;
}

int main(int argc, char** argv) {
    qelv_settings* settings = qelv_settings_new();
    qelv_pool* pool = qelv_pool_new(2);
    qelv_converter* converter;
    qelv_result* result = NULL;
    char* svg = NULL;
    size_t size = 0;
    /* Status 2 keeps a missing argument apart from 1, a failed check. */
    if (argc < 2) return 2;

    expect(qelv_settings_set_low_color_threshold(settings, 40) == QELV_OK, "setter accepts 40");
    expect(qelv_settings_set_hi_color_threshold(settings, 40000) == QELV_E_RANGE, "setter refuses 40000");
    expect(strstr(qelv_settings_message(settings), "40000") != NULL, "message names the value");
    expect(pool != NULL && qelv_pool_new(-1) == NULL && qelv_pool_new(QELV_MAX_THREADS + 1) == NULL,
           "a pool of two threads, none of -1 or over the most");
    expect(qelv_settings_set_pool(settings, pool) == QELV_OK, "settings take the pool");
    qelv_pool_free(pool); /* the settings hold it */
    converter = qelv_converter_new(settings);
    /* The converter is created first because the conversion below runs with both the pool and
       settings handles already released. */
    qelv_settings_free(settings);
    expect(qelv_converter_set_progress(converter, on_progress, NULL) == QELV_OK, "progress callback");

    expect(qelv_convert_file(converter, argv[1], &result) == QELV_OK, "conversion");
    /* The mask is 2 + 4 + 8 + 16 = 30; equality also fails if a stage outside 1 to 4 is reported. */
    expect(stages_seen == (1 << 1 | 1 << 2 | 1 << 3 | 1 << 4), "four stages reported");
    /* Ties the argument to a 70 x 46 picture; any other size counts as a failure. */
    expect(qelv_result_width(result) == 70 && qelv_result_height(result) == 46, "size");
    expect(qelv_result_areas(result) > 0 && qelv_result_grown_regions(result) >= qelv_result_areas(result), "counts");
    expect(qelv_result_write_memory(result, QELV_FORMAT_SVG, NULL, &svg, &size) == QELV_OK, "svg to memory");
    /* size leaves out the terminating null that strlen relies on. */
    expect(svg != NULL && size == strlen(svg) && strncmp(svg, "<?xml", 5) == 0, "svg text");
    qelv_buffer_free(svg);
    expect(qelv_result_write_file(result, QELV_FORMAT_EPS, "client.eps") == QELV_OK, "eps file");
    expect(qelv_result_write_file(result, QELV_FORMAT_PS, "no-such-folder/client.ps") == QELV_E_WRITE, "unwritable");
    expect(strstr(qelv_result_message(result), "no-such-folder/client.ps") != NULL, "message names the file");
    qelv_result_free(result);

    expect(qelv_convert_file(converter, "missing.png", &result) == QELV_E_UNREADABLE, "missing file");
    /* result still held the freed pointer before this call, so null here shows that a failed
       conversion resets its output. */
    expect(result == NULL, "no result");
    expect(strstr(qelv_converter_message(converter), "missing.png") != NULL, "message names the missing file");
    expect(strcmp(qelv_status_name(QELV_E_CANCELLED), "cancelled") == 0, "status name");
    qelv_converter_free(converter);
    return failures == 0 ? 0 : 1;
}
