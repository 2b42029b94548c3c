// The module object of an in-process COM server: instance handle, lock count and the
// start-up/shut-down hooks that DllMain runs. One object per module.
#pragma once

#include <windows.h>

#include <string>

namespace qelv::ole {

class ControlModule {
public:
    ControlModule();
    virtual ~ControlModule();
    ControlModule(const ControlModule&) = delete;
    ControlModule& operator=(const ControlModule&) = delete;

    // The one module object (null before its construction).
    static ControlModule* current();

    HINSTANCE instance() const { return instance_; }
    // Full path of the module file, for registry entries and the embedded type library.
    std::wstring modulePath() const;

    // Live objects, server locks and running module threads keep the module loaded.
    void lock();
    void unlock();
    bool canUnload() const;

    // Called by DllMain on process attach and detach.
    void attach(HINSTANCE instance);
    void detach();

protected:
    virtual bool initInstance();
    virtual int exitInstance();

private:
    HINSTANCE instance_ = nullptr;
    volatile LONG locks_ = 0;
};

// Module handle for resources, valid once DllMain ran.
HINSTANCE moduleInstance();

}  // namespace qelv::ole
