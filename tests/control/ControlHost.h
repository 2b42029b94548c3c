// Test helpers: load qelvcontrol.ocx from the test program's folder without
// registration, create objects through its class factories and call by DISPID.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

namespace qelv::test {

// {AF3F401F-B592-49F6-B1BE-3C095E15044E} and the rest: the fixed identifiers of the
// control, written out here so the tests check them against the type library.
inline const CLSID kControlClsid = {0xaf3f401f, 0xb592, 0x49f6, {0xb1, 0xbe, 0x3c, 0x09, 0x5e, 0x15, 0x04, 0x4e}};
inline const CLSID kPageClsid = {0xcc7bc6f9, 0x077f, 0x49ad, {0xad, 0x1c, 0x8f, 0x13, 0x50, 0xe5, 0x18, 0xf6}};
inline const GUID kLibId = {0xb47c3cb5, 0x6622, 0x451b, {0xb6, 0x54, 0xfa, 0xbb, 0x82, 0x18, 0x08, 0x2b}};
inline const IID kDispatchIid = {0x860728c9, 0xf58e, 0x401d, {0xa2, 0xc6, 0x83, 0x43, 0xdc, 0x2d, 0x8f, 0x31}};
inline const IID kEventsIid = {0x9024cd49, 0x28fe, 0x4598, {0xb6, 0x7a, 0x9d, 0xe3, 0x90, 0xdd, 0xc4, 0x80}};

// Owning COM pointer for the tests.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Copying is deleted because two Refs holding one pointer would each Release it.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    // Clears p_ after the Release, so a later reset or the destructor does not release the same
    // reference twice.
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
    // Drops the held reference before handing out the slot, so a Ref can be refilled without a
    // leak. The callee must store a reference that it has already added, since this Ref releases
    // it.
    T** out() {
        reset();
        return &p_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Keeps the trailing separator, so a file name can be appended directly: C:\t\a.exe gives C:\t\.
// With no separator, npos + 1 wraps to 0 and the result is empty.
inline std::wstring programFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The control module, loaded once per process from the program's folder.
class ControlModule {
public:
    // The static is built on the first call, so the loading and the COM initialisation happen on
    // whichever thread calls first.
    static ControlModule& instance() {
        static ControlModule module;
        return module;
    }
    HMODULE handle() const { return module_; }
    // Gives E_FAIL when the module did not load or lacks the export, so callers see a failed
    // HRESULT instead of a call through null.
    HRESULT classObject(const CLSID& clsid, IClassFactory** factory) const {
        if (getClassObject_ == nullptr) return E_FAIL;
        return getClassObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
    }
    // S_FALSE, the answer while the module is still in use, also passes SUCCEEDED, so compare the
    // result with S_OK.
    HRESULT canUnloadNow() const { return canUnloadNow_ != nullptr ? canUnloadNow_() : E_FAIL; }
    template <typename T>
    HRESULT create(const CLSID& clsid, REFIID iid, T** object) const {
        Ref<IClassFactory> factory;
        HRESULT hr = classObject(clsid, factory.out());
        if (FAILED(hr)) return hr;
        // The cast hides the type from the compiler: iid must be the identifier of T.
        return factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(object));
    }

private:
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    ControlModule() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        module_ = LoadLibraryW((programFolder() + L"qelvcontrol.ocx").c_str());
        if (module_ != nullptr) {
            getClassObject_ = reinterpret_cast<GetClassObject>(
                reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
            canUnloadNow_ =
                reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        }
    }
    HMODULE module_ = nullptr;
    GetClassObject getClassObject_ = nullptr;
    CanUnloadNow canUnloadNow_ = nullptr;
};

// A VARIANT that clears itself.
struct Variant {
    VARIANT v;
    // Sets VT_EMPTY, so the destructor's VariantClear is valid even if nothing was stored.
    Variant() { VariantInit(&v); }
    // Frees what vt says is held, so a BSTR placed in v belongs to this object.
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// Invoke by DISPID with zero or one positional argument.
inline HRESULT invoke(IDispatch* dispatch, DISPID id, VARIANT* argument, VARIANT* result,
                      WORD flags = DISPATCH_METHOD) {
    // No named arguments are passed, which suits methods and property reads; a property put would
    // need DISPID_PROPERTYPUT as a named argument.
    DISPPARAMS params{argument, nullptr, argument != nullptr ? 1u : 0u, 0};
    UINT argumentError = 0;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &argumentError);
}

// Converts to UTF-8 in two passes, first measuring and then filling. The explicit length leaves
// the terminator out of the count: a single U+00E9 gives n = 2. Empty text gives n = 0 and an
// empty string.
inline std::string narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace qelv::test
