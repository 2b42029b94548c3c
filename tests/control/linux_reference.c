/* The Linux build's conversion of one picture with the default settings, written as
 * <prefix><stem>.svg, .eps and .ps: the reference that the control's exports under wine
 * are compared with (the same names on both sides, so the title lines agree).
 *   linux_reference <picture> <prefix> <stem>
 */
#include <qelv.h>

#include <stdio.h>

int main(int argc, char** argv) {
    char path[4096];
    int surfaces;
    if (argc != 4) {
        fprintf(stderr, "usage: linux_reference <picture> <prefix> <stem>\n");
        return 2;
    }
    if (QELV_Open(argv[1]) < 0) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    surfaces = QELV_Vectorize();
    if (surfaces <= 0) {
        fprintf(stderr, "conversion failed: %d\n", surfaces);
        return 1;
    }
    snprintf(path, sizeof path, "%s%s.svg", argv[2], argv[3]);
    if (QELV_ExportSVG(path) != 0) return 1;
    snprintf(path, sizeof path, "%s%s.eps", argv[2], argv[3]);
    if (QELV_ExportEPS(path) != 0) return 1;
    snprintf(path, sizeof path, "%s%s.ps", argv[2], argv[3]);
    if (QELV_ExportPS(path) != 0) return 1;
    printf("surfaces %d\n", surfaces);
    QELV_Free();
    return 0;
}
