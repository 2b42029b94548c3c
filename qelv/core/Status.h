// Conversion status values and the region limit: contract values every stage may use.
#pragma once

#include <cstdint>

namespace qelv {

// The values of the QELV_STATUS_* and QELV_ERROR_* constants of qelv.h; the interface
// layer checks each name against its constant at compile time.
enum Status : std::int32_t {
    kStatusNone = 0,
    kStatusOpened = 1,
    kStatusSegmentation = 2,
    kStatusSimplifying = 3,
    kStatusContours = 4,
    kStatusFitting = 5,
    kStatusFinished = 6,
    kStatusTooManyRegions = -1,
    kStatusCancelled = -3,
    kStatusInputMissing = -4,
    kStatusOutputUnwritable = -5,
};

// The classic interface's region limit: its runs stop growing at this many regions and
// refuse the conversion (QELV_REGION_LIMIT of qelv.h). The reentrant interface has no
// limit unless its settings set one; labels are 32 bits wide either way.
inline constexpr std::int32_t kRegionLimit = 65500;

}  // namespace qelv
