// Allocation failure stops at the exported functions: a host process (a script host, a
// server) gets a failure code instead of an exception through a C interface, which
// would end it.
#pragma once

#include <new>

#include "qelv/interface/ConversionState.h"

namespace qelv {

// Runs body; if an allocation fails inside it, logs that, marks the status failed (when
// status is true) and returns failed instead. Everything the body allocated is released
// by its owners while the exception passes.
template <class Body, class Result>
Result withoutAllocationFailure(Body&& body, Result failed, bool status = true) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        logMessage("Info", "not enough memory");
        if (status) conversionState().setStatus(QELV_ERROR_FAILED);
        return failed;
    }
}

}  // namespace qelv
