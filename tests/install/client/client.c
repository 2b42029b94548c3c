/* A program built against an installed qelv (pkg-config or find_package): converts a
 * picture to SVG and prints the number of filled areas. */
#include <stdio.h>

#include "qelv.h"

int main(int argc, char** argv) {
    if (argc != 3) {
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
    printf("%d\n", areas);
    return 0;
}
