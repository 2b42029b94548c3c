/* Compiled for the x87 unit on purpose: the SSE check must refuse this object. */
double x87Product(double a, double b) { return a * b + 1.0; }
