// Class factories: one process-wide object per creatable class, found by CLSID in
// DllGetClassObject and asked to write or remove its registry entries.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace qelv::ole {

class ObjectFactory : public IClassFactory {
public:
    // Makes a new object and queries it for iid; the object starts with no references.
    using Creator = HRESULT (*)(REFIID iid, void** object);

    ObjectFactory(const CLSID& clsid, Creator creator);
    virtual ~ObjectFactory();
    ObjectFactory(const ObjectFactory&) = delete;
    ObjectFactory& operator=(const ObjectFactory&) = delete;

    const CLSID& clsid() const { return clsid_; }

    // Writes (registering) or removes (unregistering) this class's registry entries.
    virtual bool updateRegistry(bool registering) = 0;

    // Every factory of the module, in construction order; stops at the first failure.
    static bool updateRegistryAll(bool registering);
    // DllGetClassObject and DllCanUnloadNow of the module.
    static HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object);
    static HRESULT canUnloadNow();

    // IUnknown: the factory is a static object, its references only lock the module.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IClassFactory
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    CLSID clsid_;
    Creator creator_;
    ObjectFactory* next_ = nullptr;
};

}  // namespace qelv::ole
