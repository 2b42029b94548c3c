// Worker threads started by the module. A running thread holds a reference on the
// module file, so a host that unloads the module meanwhile cannot pull its code away.
#pragma once

#include <windows.h>

namespace qelv::ole {

using ThreadProc = UINT (*)(LPVOID parameter);

// Starts proc(parameter) on a new thread; false when no thread could be started.
bool beginThread(ThreadProc proc, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                 UINT stackSize = 0, DWORD creationFlags = 0, LPSECURITY_ATTRIBUTES security = nullptr);

}  // namespace qelv::ole
