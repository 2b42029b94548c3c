/* A program built against an installed qelv (pkg-config or find_package): converts a
 * picture with the classic interface (qelv.h) into OUTPUT.svg and with the reentrant one
 * (qelv/converter.h) into OUTPUT.svg.reentrant, and prints the number of filled areas
 * when both agree. */
#include <stdio.h>
#include <string.h>

#include "qelv.h"
#include "qelv/converter.h"

static int reentrant(const char* picture, const char* output, long long* areas) {
    qelv_converter* converter = qelv_converter_new(NULL);
    qelv_result* result = NULL;
    int status = qelv_convert_file(converter, picture, &result);
    if (status == QELV_OK) {
        *areas = qelv_result_areas(result);
        status = qelv_result_write_file(result, QELV_FORMAT_SVG, output);
        if (status != QELV_OK) fprintf(stderr, "client: %s\n", qelv_result_message(result));
    } else {
        fprintf(stderr, "client: %s\n", qelv_converter_message(converter));
    }
    qelv_result_free(result);
    qelv_converter_free(converter);
    return status;
}

int main(int argc, char** argv) {
    if (argc != 3 || strlen(argv[2]) > 1000) {
        fprintf(stderr, "usage: client PICTURE OUTPUT.svg\n");
        return 2;
    }
    if (QELV_Open(argv[1]) < 0) {
        fprintf(stderr, "client: cannot read %s\n", argv[1]);
        return 1;
    }
    int areas = QELV_Vectorize();
    if (areas < 0 || QELV_ExportSVG(argv[2]) != 0) {
        fprintf(stderr, "client: conversion of %s failed (%d)\n", argv[1], areas);
        return 1;
    }
    QELV_Free();

    char second[1100];
    snprintf(second, sizeof second, "%s.reentrant", argv[2]);
    long long reentrant_areas = -1;
    if (reentrant(argv[1], second, &reentrant_areas) != QELV_OK) return 1;
    if (reentrant_areas != areas) {
        fprintf(stderr, "client: %d areas through qelv.h, %lld through qelv/converter.h\n", areas, reentrant_areas);
        return 1;
    }
    printf("%d\n", areas);
    return 0;
}
