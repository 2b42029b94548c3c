/*
 * Keeps the living class factories in one list and answers the module's COM entry points from it:
 * finding a factory by CLSID, updating registry entries and telling whether the DLL may unload. A
 * factory links itself in when constructed and out when destroyed, so no registration call is
 * needed. References and server locks on a factory are passed on to the current module's lock and
 * do not affect the factory's own lifetime.
 */
#include "framework/ObjectFactory.h"

#include "framework/ControlModule.h"

namespace qelv::ole {
namespace {
// Factories are static objects: a plain intrusive list needs no dynamic initialisation order.
ObjectFactory* firstFactory = nullptr;

// Does nothing while there is no current module object.
void lockModule(bool lock) {
    if (ControlModule* module = ControlModule::current()) lock ? module->lock() : module->unlock();
}
}  // namespace

ObjectFactory::ObjectFactory(const CLSID& clsid, Creator creator) : clsid_(clsid), creator_(creator) {
    // tail points at the link to fill, not at a node, so an empty list needs no special case and
    // construction order is kept.
    ObjectFactory** tail = &firstFactory;
    while (*tail != nullptr) tail = &(*tail)->next_;
    *tail = this;
}

ObjectFactory::~ObjectFactory() {
    for (ObjectFactory** link = &firstFactory; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

bool ObjectFactory::updateRegistryAll(bool registering) {
    for (ObjectFactory* f = firstFactory; f != nullptr; f = f->next_) {
        if (!f->updateRegistry(registering)) return false;
    }
    return true;
}

HRESULT ObjectFactory::getClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    for (ObjectFactory* f = firstFactory; f != nullptr; f = f->next_) {
        if (IsEqualCLSID(f->clsid_, clsid)) return f->QueryInterface(iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ObjectFactory::canUnloadNow() {
    ControlModule* module = ControlModule::current();
    return module == nullptr || module->canUnload() ? S_OK : S_FALSE;
}

STDMETHODIMP ObjectFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ObjectFactory::AddRef() {
    lockModule(true);
    // The counts returned here and by Release are constants, because no reference count is kept in
    // the factory.
    return 2;
}

STDMETHODIMP_(ULONG) ObjectFactory::Release() {
    lockModule(false);
    return 1;
}

STDMETHODIMP ObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return creator_(iid, object);
}

STDMETHODIMP ObjectFactory::LockServer(BOOL lock) {
    lockModule(lock != FALSE);
    return S_OK;
}

}  // namespace qelv::ole
