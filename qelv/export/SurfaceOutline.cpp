// SurfaceOutline and OutlineSegment are small value types defined in their header;
// this file keeps the header compiled on its own.
#include "qelv/export/SurfaceOutline.h"
