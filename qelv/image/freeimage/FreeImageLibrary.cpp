#include "qelv/image/freeimage/FreeImageLibrary.h"

#include <mutex>

#include "qelv/platform/SharedLibrary.h"

namespace qelv::freeimage {
namespace {

struct Loaded {
    Api api;
    bool complete = false;
    std::string failure;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(platform::librarySymbol(library, name));
    return function != nullptr;
}

Loaded open() {
    Loaded loaded;
    // The file name the build linked against (its SONAME), so the same ABI is opened.
    void* library = platform::openLibrary(QELV_FREEIMAGE_SONAME, loaded.failure);
    if (library == nullptr) {
        loaded.failure = "the picture decoder library " QELV_FREEIMAGE_SONAME " cannot be loaded: " + loaded.failure;
        return loaded;
    }
    // Opening the library initialised it (its constructor registers the plugins).
#define QELV_FREEIMAGE_RESOLVE(name)                                                     \
    if (!resolve(library, "FreeImage_" #name, loaded.api.name)) {                        \
        loaded.failure = "the picture decoder library " QELV_FREEIMAGE_SONAME            \
                         " has no FreeImage_" #name;                                     \
        return loaded;                                                                   \
    }
    QELV_FREEIMAGE_FUNCTIONS(QELV_FREEIMAGE_RESOLVE)
#undef QELV_FREEIMAGE_RESOLVE
    resolve(library, "TIFFSetWarningHandler", loaded.api.TIFFSetWarningHandler);
    resolve(library, "TIFFSetErrorHandler", loaded.api.TIFFSetErrorHandler);
    loaded.complete = true;
    return loaded;
}

const Loaded& loaded() {
    // A function-local static: initialised once, by the first caller, thread-safely.
    static const Loaded instance = open();
    return instance;
}

}  // namespace

const Api* api() { return loaded().complete ? &loaded().api : nullptr; }

const std::string& loadFailure() { return loaded().failure; }

}  // namespace qelv::freeimage
