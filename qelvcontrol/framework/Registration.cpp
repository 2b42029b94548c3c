#include "framework/Registration.h"

#include "framework/ControlModule.h"

#include <oleauto.h>

#include <string>

namespace qelv::ole {
namespace {

std::wstring guidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring loadString(HINSTANCE module, UINT id) {
    wchar_t text[256] = {};
    int n = LoadStringW(module, id, text, 256);
    return std::wstring(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring modulePath(HINSTANCE module) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

// Creates HKCR\<path> and sets its default value (when given) and one named value.
bool setKey(const std::wstring& path, const wchar_t* defaultValue,
            const wchar_t* valueName = nullptr, const std::wstring& value = {}) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = true;
    auto store = [&](const wchar_t* name, const wchar_t* text) {
        DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
        ok = ok && RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) ==
                       ERROR_SUCCESS;
    };
    if (defaultValue != nullptr) store(nullptr, defaultValue);
    if (valueName != nullptr) store(valueName, value.c_str());
    RegCloseKey(key);
    return ok;
}

const wchar_t* threadingName(ThreadingModel model) {
    switch (model) {
        case ThreadingModel::Free: return L"Free";
        case ThreadingModel::Both: return L"Both";
        case ThreadingModel::Apartment: break;
    }
    return L"Apartment";
}

bool deleteTree(const std::wstring& path) {
    LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return false;
    // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
    rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

std::wstring readProgId(const std::wstring& clsidKey) {
    wchar_t text[256] = {};
    LONG bytes = sizeof(text);
    if (RegQueryValueW(HKEY_CLASSES_ROOT, (clsidKey + L"\\ProgID").c_str(), text, &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return text;
}

}  // namespace

bool registerControlClass(HINSTANCE module, const ControlClassInfo& info) {
    const std::wstring clsid = guidText(*info.clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    const std::wstring typeName = loadString(module, info.typeNameString);
    const std::wstring path = modulePath(module);
    const std::wstring version = std::to_wstring(info.versionMajor) + L"." + std::to_wstring(info.versionMinor);
    bool ok = setKey(key, typeName.c_str());
    ok = ok && setKey(key + L"\\InprocServer32", path.c_str(), L"ThreadingModel", threadingName(info.threading));
    ok = ok && setKey(key + L"\\ProgID", info.progId);
    ok = ok && setKey(key + L"\\Control", L"");
    ok = ok && setKey(key + L"\\Insertable", L"");
    ok = ok && setKey(key + L"\\MiscStatus", L"0");
    ok = ok && setKey(key + L"\\MiscStatus\\1", std::to_wstring(info.miscStatus).c_str());
    ok = ok && setKey(key + L"\\ToolboxBitmap32", (path + L", " + std::to_wstring(info.toolboxBitmap)).c_str());
    ok = ok && setKey(key + L"\\TypeLib", guidText(*info.typeLib).c_str());
    ok = ok && setKey(key + L"\\Version", version.c_str());
    const std::wstring progKey = info.progId;
    ok = ok && setKey(progKey, typeName.c_str());
    ok = ok && setKey(progKey + L"\\CLSID", clsid.c_str());
    ok = ok && setKey(progKey + L"\\Insertable", L"");
    return ok;
}

bool registerPropertyPageClass(HINSTANCE module, const CLSID& clsidValue, UINT typeNameString,
                               const wchar_t* progId, ThreadingModel threading) {
    const std::wstring clsid = guidText(clsidValue);
    const std::wstring key = L"CLSID\\" + clsid;
    const std::wstring typeName = loadString(module, typeNameString);
    bool ok = setKey(key, typeName.c_str());
    ok = ok && setKey(key + L"\\InprocServer32", modulePath(module).c_str(), L"ThreadingModel",
                      threadingName(threading));
    if (progId != nullptr) {
        ok = ok && setKey(key + L"\\ProgID", progId);
        ok = ok && setKey(progId, typeName.c_str());
        ok = ok && setKey(std::wstring(progId) + L"\\CLSID", clsid.c_str());
    }
    return ok;
}

bool unregisterClass(const CLSID& clsidValue, const wchar_t* progId) {
    const std::wstring key = L"CLSID\\" + guidText(clsidValue);
    std::wstring registeredProgId = readProgId(key);
    bool ok = true;
    if (!registeredProgId.empty()) ok = deleteTree(registeredProgId) && ok;
    if (progId != nullptr && registeredProgId != progId) ok = deleteTree(progId) && ok;
    return deleteTree(key) && ok;
}

bool registerTypeLib(HINSTANCE module, const GUID& libId) {
    ITypeLib* lib = nullptr;
    const std::wstring path = modulePath(module);
    // The module file holds the library as TYPELIB resource 1, which LoadTypeLibEx finds.
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) return false;
    TLIBATTR* attr = nullptr;
    bool ok = SUCCEEDED(lib->GetLibAttr(&attr)) && IsEqualGUID(attr->guid, libId);
    if (attr != nullptr) lib->ReleaseTLibAttr(attr);
    if (ok) {
        std::wstring dir = path.substr(0, path.find_last_of(L"\\/") + 1);
        ok = SUCCEEDED(RegisterTypeLib(lib, const_cast<wchar_t*>(path.c_str()), dir.empty() ? nullptr : dir.data()));
    }
    lib->Release();
    return ok;
}

bool unregisterTypeLib(const GUID& libId, WORD major, WORD minor) {
    HRESULT hr = UnRegisterTypeLib(libId, major, minor, LOCALE_NEUTRAL, SYS_WIN32);
    // Removing a library that is not registered is not a failure of unregistration.
    return SUCCEEDED(hr) || hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED;
}

}  // namespace qelv::ole
