// The linear-algebra kit's single fatal path: one report on stderr, then exit status 1.
#pragma once

#include <string>

namespace qelv {

// Which class raised the report; selects the header line.
enum class KitErrorClass { Matrix = 0, Vector = 1 };

// Index into the table of kind messages.
enum class KitErrorKind {
    IndexOutOfRange = 0,
    NoRoomInHeap = 1,
    CantOpenFile = 2,
    CantCloseFile = 3,
    CantReadFile = 4,
    CantWriteFile = 5,
    DimensionCheckFailure = 6,
    OutOfScope = 7,
    FactorizedMatrix = 8,
    FunctionNotImplemented = 9,
};

// Where the failing operation lives; selects the place prefix.
enum class KitErrorPlace { Function = 0, Constructor = 1, Operator = 2 };

// The exact text ReportError writes: header, kind message, place prefix, operation name
// (no newline after the name).
std::string FormatKitError(KitErrorClass cls, KitErrorKind kind, KitErrorPlace place, const char* operation);

// Writes FormatKitError's text to the standard error stream and ends the process with
// status 1. Only exhausted memory (or a programming error) can bring us here.
[[noreturn]] void ReportError(KitErrorClass cls, KitErrorKind kind, KitErrorPlace place, const char* operation);

}  // namespace qelv
