// Surface is header-only; this unit keeps the header compiling on its own.
#include "qelv/contours/Surface.h"
