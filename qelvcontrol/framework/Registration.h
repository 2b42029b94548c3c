// Registry entries of controls, property pages and type libraries (self-registration).
// Every key written here is removed again by the matching unregister function.
#pragma once

#include <windows.h>

namespace qelv::ole {

enum class ThreadingModel { Apartment, Free, Both };

struct ControlClassInfo {
    const CLSID* clsid;
    const wchar_t* progId;
    UINT typeNameString;    // string resource: the control's type name
    UINT toolboxBitmap;     // bitmap resource shown in a container's toolbox
    ThreadingModel threading;
    DWORD miscStatus;       // OLEMISC_* flags for the content aspect
    const GUID* typeLib;
    WORD versionMajor;
    WORD versionMinor;
};

// HKCR\CLSID\{clsid} with InprocServer32, ProgID, Control, Insertable, MiscStatus,
// ToolboxBitmap32, TypeLib and Version, and HKCR\<progId> pointing back to the class.
bool registerControlClass(HINSTANCE module, const ControlClassInfo& info);
// HKCR\CLSID\{clsid} with InprocServer32 (and ProgID when progId is given).
bool registerPropertyPageClass(HINSTANCE module, const CLSID& clsid, UINT typeNameString,
                               const wchar_t* progId, ThreadingModel threading);
// Removes HKCR\CLSID\{clsid}, and the ProgID key named there or given.
bool unregisterClass(const CLSID& clsid, const wchar_t* progId);

// Registers the TYPELIB resource 1 of the module.
bool registerTypeLib(HINSTANCE module, const GUID& libId);
bool unregisterTypeLib(const GUID& libId, WORD major, WORD minor);

}  // namespace qelv::ole
