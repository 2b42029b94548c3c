/*
 * Keeps the one module object and what the rest of the framework asks of it. The constructor
 * publishes the object through theModule, attach then records the instance handle and runs the
 * start-up hook, and moduleInstance serves that handle to resource loading.
 */
#include "framework/ControlModule.h"

namespace qelv::ole {
namespace {
ControlModule* theModule = nullptr;
}

ControlModule::ControlModule() { theModule = this; }

ControlModule::~ControlModule() {
    if (theModule == this) theModule = nullptr;
}

ControlModule* ControlModule::current() { return theModule; }

std::wstring ControlModule::modulePath() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(instance_, path.data(), static_cast<DWORD>(path.size()));
        // Zero means the call failed; callers get an empty path.
        if (n == 0) return {};
        // A full buffer may mean a truncated path: grow and ask again.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        // Sizes run 260, 520, 1040 and so on. A return equal to the size is treated as cut off.
        path.resize(path.size() * 2);
    }
}

// Interlocked, because objects and threads may change the count concurrently.
void ControlModule::lock() { InterlockedIncrement(&locks_); }
void ControlModule::unlock() { InterlockedDecrement(&locks_); }
bool ControlModule::canUnload() const { return locks_ == 0; }

void ControlModule::attach(HINSTANCE instance) {
    instance_ = instance;
    initInstance();
}

void ControlModule::detach() { exitInstance(); }

bool ControlModule::initInstance() { return true; }
int ControlModule::exitInstance() { return 0; }

HINSTANCE moduleInstance() {
    return theModule != nullptr ? theModule->instance() : nullptr;
}

}  // namespace qelv::ole
