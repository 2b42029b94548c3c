// Module object and the four entry points of an in-process COM server.
#include "QelvcontrolApp.h"

#include "Guids.h"
#include "framework/ObjectFactory.h"
#include "framework/Registration.h"

#include <olectl.h>

namespace qelv {
namespace {
// Its base constructor makes it ControlModule::current(). The C++ runtime builds it before calling
// DllMain for process attach, which is why DllMain can use current() without a null check.
CQelvcontrolApp theApp;
}

bool CQelvcontrolApp::initInstance() { return ControlModule::initInstance(); }
int CQelvcontrolApp::exitInstance() { return ControlModule::exitInstance(); }

}  // namespace qelv

using qelv::ole::ControlModule;
using qelv::ole::ObjectFactory;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // DllMain acts on process attach and detach alone, so the per-thread notifications are
        // switched off.
        DisableThreadLibraryCalls(instance);
        ControlModule::current()->attach(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        ControlModule::current()->detach();
    }
    return TRUE;
}

// Registers the type library before the classes and stops at the first failure, so the returned
// code tells the caller which of the two steps failed.
STDAPI DllRegisterServer() {
    HINSTANCE instance = ControlModule::current()->instance();
    if (!qelv::ole::registerTypeLib(instance, qelv::kQelvcontrolLibId)) return SELFREG_E_TYPELIB;
    if (!ObjectFactory::updateRegistryAll(true)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    // Removal names the exact version, 1.0, besides the identifier.
    if (!qelv::ole::unregisterTypeLib(qelv::kQelvcontrolLibId, qelv::kTypeLibMajor, qelv::kTypeLibMinor))
        return SELFREG_E_TYPELIB;
    if (!ObjectFactory::updateRegistryAll(false)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return ObjectFactory::getClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return ObjectFactory::canUnloadNow(); }
