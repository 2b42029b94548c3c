// qelv_settings: the defaults and the range-checked setters of the reentrant interface.
#include <cmath>
#include <limits>
#include <new>

#include "qelv/converter/ConverterObjects.h"

namespace {

using qelv::ConverterValues;

// Holds the tuning values a conversion is set up with and lets a caller change them one at a time.
// The numeric setters go through two shared checkers, one for whole numbers and one for reals,
// which store the value through a pointer to its field or refuse it. A refusal leaves the old
// value in place and puts a sentence with the name, the value and the accepted range into the
// settings object. Getters read through one accessor that falls back to the built-in defaults for
// a null object.
int refuse(qelv_settings* settings, const char* name, const std::string& value, const char* range) {
    settings->message = std::string(name) + ": " + value + " is out of range (" + range + ")";
    return QELV_E_RANGE;
}

// Takes value and bounds as long long, so the comparison happens before any narrowing. The cast is
// lossless only if low..high fits the field's type; the callers have to pass bounds that do. Both
// ends are accepted.
template <typename Field>
int setWhole(qelv_settings* settings, const char* name, long long value, long long low, long long high,
             Field ConverterValues::*field) {
    if (settings == nullptr) return QELV_E_ARGUMENT;
    if (value < low || value > high)
        return refuse(settings, name, std::to_string(value),
                      (std::to_string(low) + ".." + std::to_string(high)).c_str());
    settings->values.*field = static_cast<Field>(value);
    return QELV_OK;
}

// Any finite number passes, negative ones included; only NaN and the infinities are refused.
int setReal(qelv_settings* settings, const char* name, double value, double ConverterValues::*field) {
    if (settings == nullptr) return QELV_E_ARGUMENT;
    if (!std::isfinite(value)) return refuse(settings, name, std::to_string(value), "a finite number");
    settings->values.*field = value;
    return QELV_OK;
}

// A null object reads as the defaults, so a caller can ask for them without creating settings. The
// static object lives until the program ends, which keeps the returned reference valid.
const ConverterValues& valuesOf(const qelv_settings* settings) {
    static const ConverterValues defaults;
    return settings != nullptr ? settings->values : defaults;
}

// The colour thresholds arrive as int but are stored in 16 bits. Unchecked, 40000 would be stored
// as -25536; with these bounds it is refused as outside -32768..32767.
constexpr long long kInt16Low = std::numeric_limits<std::int16_t>::min();
constexpr long long kInt16High = std::numeric_limits<std::int16_t>::max();

}  // namespace

extern "C" {

QELV_CONVERTER_API qelv_settings* qelv_settings_new(void) { return new (std::nothrow) qelv_settings(); }

// Copies the values but not the message, so the copy starts with no refusal on record. The pool is
// shared, not duplicated: both objects hold the same workers. Null comes back for a null source or
// when memory runs out.
QELV_CONVERTER_API qelv_settings* qelv_settings_copy(const qelv_settings* settings) {
    if (settings == nullptr) return nullptr;
    qelv_settings* copy = new (std::nothrow) qelv_settings();
    if (copy != nullptr) copy->values = settings->values;
    return copy;
}

QELV_CONVERTER_API void qelv_settings_free(qelv_settings* settings) { delete settings; }

QELV_CONVERTER_API int qelv_settings_set_low_color_threshold(qelv_settings* settings, int value) {
    return setWhole(settings, "low colour threshold", value, kInt16Low, kInt16High, &ConverterValues::lowColorThreshold);
}

QELV_CONVERTER_API int qelv_settings_set_hi_color_threshold(qelv_settings* settings, int value) {
    return setWhole(settings, "high colour threshold", value, kInt16Low, kInt16High, &ConverterValues::hiColorThreshold);
}

// The bounds are those of int itself, so no value is refused here; only a null object gives an
// error.
QELV_CONVERTER_API int qelv_settings_set_minimum_area(qelv_settings* settings, int value) {
    return setWhole(settings, "minimum area", value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                    &ConverterValues::minimumArea);
}

QELV_CONVERTER_API int qelv_settings_set_abs_curve_fit(qelv_settings* settings, double value) {
    return setReal(settings, "absolute curve fit", value, &ConverterValues::absCurveFit);
}

QELV_CONVERTER_API int qelv_settings_set_rel_curve_fit(qelv_settings* settings, double value) {
    return setReal(settings, "relative curve fit", value, &ConverterValues::relCurveFit);
}

QELV_CONVERTER_API int qelv_settings_set_linear_simplify(qelv_settings* settings, double value) {
    return setReal(settings, "linear simplify", value, &ConverterValues::linearSimplify);
}

QELV_CONVERTER_API int qelv_settings_set_region_limit(qelv_settings* settings, long long limit) {
    return setWhole(settings, "region limit", limit, 0, QELV_MAX_REGION_LIMIT, &ConverterValues::regionLimit);
}

QELV_CONVERTER_API int qelv_settings_set_memory_budget(qelv_settings* settings, long long megabytes) {
    return setWhole(settings, "memory budget (MB)", megabytes, 0, QELV_MAX_MEMORY_BUDGET_MB,
                    &ConverterValues::memoryBudgetMb);
}

QELV_CONVERTER_API int qelv_settings_set_pixel_limit(qelv_settings* settings, long long pixels) {
    return setWhole(settings, "pixel limit", pixels, 0, QELV_MAX_PIXEL_LIMIT, &ConverterValues::pixelLimit);
}

// The check accepts the whole span between the two constants, so they have to remain the lowest
// and highest output style.
QELV_CONVERTER_API int qelv_settings_set_output(qelv_settings* settings, int output) {
    return setWhole(settings, "output style", output, QELV_OUTPUT_CLASSIC, QELV_OUTPUT_SEALED, &ConverterValues::output);
}

QELV_CONVERTER_API int qelv_settings_set_alpha(qelv_settings* settings, int alpha) {
    return setWhole(settings, "alpha", alpha, QELV_ALPHA_IGNORE, QELV_ALPHA_KEEP, &ConverterValues::alpha);
}

// 0 is refused, unlike in the limit setters above, where it switches the limit off.
QELV_CONVERTER_API int qelv_settings_set_alpha_threshold(qelv_settings* settings, int threshold) {
    return setWhole(settings, "alpha threshold", threshold, 1, 255, &ConverterValues::alphaThreshold);
}

QELV_CONVERTER_API int qelv_settings_set_threads(qelv_settings* settings, int threads) {
    return setWhole(settings, "threads", threads, 0, QELV_MAX_THREADS, &ConverterValues::threads);
}

QELV_CONVERTER_API int qelv_settings_low_color_threshold(const qelv_settings* s) { return valuesOf(s).lowColorThreshold; }
QELV_CONVERTER_API int qelv_settings_hi_color_threshold(const qelv_settings* s) { return valuesOf(s).hiColorThreshold; }
QELV_CONVERTER_API int qelv_settings_minimum_area(const qelv_settings* s) { return valuesOf(s).minimumArea; }
QELV_CONVERTER_API double qelv_settings_abs_curve_fit(const qelv_settings* s) { return valuesOf(s).absCurveFit; }
QELV_CONVERTER_API double qelv_settings_rel_curve_fit(const qelv_settings* s) { return valuesOf(s).relCurveFit; }
QELV_CONVERTER_API double qelv_settings_linear_simplify(const qelv_settings* s) { return valuesOf(s).linearSimplify; }
QELV_CONVERTER_API long long qelv_settings_region_limit(const qelv_settings* s) { return valuesOf(s).regionLimit; }
QELV_CONVERTER_API long long qelv_settings_memory_budget(const qelv_settings* s) { return valuesOf(s).memoryBudgetMb; }
QELV_CONVERTER_API long long qelv_settings_pixel_limit(const qelv_settings* s) { return valuesOf(s).pixelLimit; }
QELV_CONVERTER_API int qelv_settings_output(const qelv_settings* s) { return valuesOf(s).output; }
QELV_CONVERTER_API int qelv_settings_alpha(const qelv_settings* s) { return valuesOf(s).alpha; }
QELV_CONVERTER_API int qelv_settings_alpha_threshold(const qelv_settings* s) { return valuesOf(s).alphaThreshold; }

QELV_CONVERTER_API int qelv_settings_threads(const qelv_settings* s) { return valuesOf(s).threads; }

// Takes a share of the workers rather than the handle, so the caller may free the qelv_pool
// straight after. A null pool is no error: it drops the share held so far, and each stage goes
// back to threads of its own.
QELV_CONVERTER_API int qelv_settings_set_pool(qelv_settings* settings, qelv_pool* pool) {
    if (settings == nullptr) return QELV_E_ARGUMENT;
    settings->values.pool = pool != nullptr ? pool->workers : nullptr;
    return QELV_OK;
}

// The text belongs to the settings object: the pointer holds until the next refusal rewrites the
// message or the object is freed. A setter that succeeds does not clear it, so the status code
// tells whether it is current.
QELV_CONVERTER_API const char* qelv_settings_message(const qelv_settings* settings) {
    return settings != nullptr ? settings->message.c_str() : "no settings object (null pointer)";
}

}  // extern "C"
