// The linear-algebra kit's error reporter.
#include "qelv/fitting/linalg/KitError.h"

#include <cstdio>
#include <cstdlib>

namespace qelv {

namespace {

// Builds the kit's fatal error text from three tables indexed by the enum values, either as a
// string or straight to stderr before the process exits.
const char* const kClassHeaders[] = {
    "\n========>>> Matrix Error!!!!!!\n",
    "\n========>>> Vector error!!!!!!\n",
};

// Entries must stay in KitErrorKind's numeric order: DimensionCheckFailure is 6 and picks the
// seventh string.
const char* const kKindMessages[] = {
    "\nIndex out of range\n",
    "\nNo room in heap\n",
    "\nCan't open FILE\n",
    "\nCan't close FILE\n",
    "\nCan't read FILE\n",
    "\nCan't write FILE\n",
    "\nDimension check failure\n",
    "\nOut of Scope\n",
    "\nFactorized Matrix\n",
    "\nFunction not implemented\n",
};

const char* const kPlacePrefixes[] = {
    "\nFunction: ",
    "\nConstructor: ",
    "\nOperator: ",
};

}  // namespace

// The pieces and their order must match the fprintf in ReportError; operation must be a non-null,
// terminated string.
std::string FormatKitError(KitErrorClass cls, KitErrorKind kind, KitErrorPlace place, const char* operation) {
    std::string text = kClassHeaders[static_cast<int>(cls)];
    text += kKindMessages[static_cast<int>(kind)];
    text += kPlacePrefixes[static_cast<int>(place)];
    text += operation;
    return text;
}

void ReportError(KitErrorClass cls, KitErrorKind kind, KitErrorPlace place, const char* operation) {
    // Formatted straight from the tables rather than through a std::string: this path
    // also serves an exhausted heap.
    std::fprintf(stderr, "%s%s%s%s", kClassHeaders[static_cast<int>(cls)], kKindMessages[static_cast<int>(kind)],
                 kPlacePrefixes[static_cast<int>(place)], operation);
    std::fflush(stderr);
    // Runs exit handlers and static destructors but does not unwind the stack, so callers' local
    // objects are not destroyed.
    std::exit(1);
}

}  // namespace qelv
