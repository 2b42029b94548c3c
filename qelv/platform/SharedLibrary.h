// Shared libraries opened while the program runs, for a dependency that only some inputs
// need: a process that never needs it does not pay for loading and relocating it.
#pragma once

#include <string>

namespace qelv::platform {

// Opens the shared library of that file name (searched for as the system searches for
// linked libraries) with every symbol bound at once; it stays loaded until the process
// ends. Null on failure, with the system's reason in error.
void* openLibrary(const char* name, std::string& error);

// The address of a symbol of the library or of the libraries it depends on; null when
// there is none.
void* librarySymbol(void* library, const char* name);

}  // namespace qelv::platform
