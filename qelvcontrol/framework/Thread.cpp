#include "framework/Thread.h"

#include "framework/ControlModule.h"

#include <memory>

namespace qelv::ole {
namespace {

struct ThreadStart {
    ThreadProc proc;
    LPVOID parameter;
    HMODULE module;  // reference taken for the thread's lifetime
};

DWORD WINAPI threadEntry(LPVOID raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    UINT code = start->proc(start->parameter);
    HMODULE module = start->module;
    start.reset();
    if (ControlModule* m = ControlModule::current()) m->unlock();
    // Drops the thread's module reference and ends the thread without returning into
    // code that the release may have unmapped.
    FreeLibraryAndExitThread(module, code);
}

}  // namespace

bool beginThread(ThreadProc proc, LPVOID parameter, int priority, UINT stackSize, DWORD creationFlags,
                 LPSECURITY_ATTRIBUTES security) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&threadEntry),
                            &module)) {
        return false;
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{proc, parameter, module});
    if (ControlModule* m = ControlModule::current()) m->lock();
    HANDLE thread = CreateThread(security, stackSize, threadEntry, start.get(), creationFlags | CREATE_SUSPENDED,
                                 nullptr);
    if (thread == nullptr) {
        if (ControlModule* m = ControlModule::current()) m->unlock();
        FreeLibrary(module);
        return false;
    }
    start.release();  // owned by the thread now
    SetThreadPriority(thread, priority);
    if ((creationFlags & CREATE_SUSPENDED) == 0) ResumeThread(thread);
    CloseHandle(thread);
    return true;
}

}  // namespace qelv::ole
