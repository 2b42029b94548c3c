#include "qelv/platform/SharedLibrary.h"

#include <dlfcn.h>

namespace qelv::platform {

void* openLibrary(const char* name, std::string& error) {
    // Local: the library's symbols do not take part in resolving any other library's.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : std::string("cannot open ") + name;
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return library != nullptr ? dlsym(library, name) : nullptr; }

}  // namespace qelv::platform
