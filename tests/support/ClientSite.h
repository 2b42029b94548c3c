// The client site a container gives the control, for the control's tests (Windows):
// every IOleClientSite method answered as by a container without storage or monikers.
#pragma once

#include <windows.h>
#include <ole2.h>

namespace qelv::test {

// The site lives on the test's stack: the reference count is only read by the test
// (to see that the control keeps its site) and never deletes the object.
class ClientSite : public IOleClientSite {
public:
    virtual ~ClientSite() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
            *object = static_cast<IOleClientSite*>(this);
        } else if ((*object = otherInterface(iid)) == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }

    STDMETHODIMP SaveObject() override { return S_OK; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** m) override {
        *m = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** c) override {
        *c = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(WINBOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    long references = 1;  // owned by the test

protected:
    // Another interface of a site that offers more than siting (in-place activation,
    // for example), or null.
    virtual void* otherInterface(REFIID) { return nullptr; }
};

}  // namespace qelv::test
