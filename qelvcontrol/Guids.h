// The fixed identifiers of the control, its interfaces, its type library and its
// property page. The first four are defined by qelvcontrol.idl.
#pragma once

#include <windows.h>

namespace qelv {

extern const GUID kQelvcontrolLibId;          // type library QELVCONTROLLib 1.0
extern const IID kDQelvcontrolIid;            // dispinterface _DQelvcontrol
extern const IID kDQelvcontrolEventsIid;      // dispinterface _DQelvcontrolEvents
extern const CLSID kQelvcontrolClsid;         // coclass Qelvcontrol
extern const CLSID kQelvcontrolPropPageClsid; // the property page

constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 0;

}  // namespace qelv
