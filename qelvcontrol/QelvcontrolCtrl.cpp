/*
 * Implements the control as a thin layer between an automation host and the qelv library. Each row
 * of kMethods pairs a dispatch identifier with a lambda that casts the generic control back to
 * this class, passes the converted argument on and stores any result in the VARIANT. Calls with a
 * file name go through callWithFileName, and Vectorize also starts the progress window's thread.
 * ControlFactory ties the class identifier to create and to the registry entries. The class has no
 * data members of its own: settings and status are held by the library, whose functions are called
 * without any handle to this control.
 */
#include "QelvcontrolCtrl.h"

#include "Guids.h"
#include "ProgressDialog.h"
#include "framework/Dialog.h"
#include "framework/ControlModule.h"
#include "framework/ObjectFactory.h"
#include "framework/Registration.h"
#include "framework/Thread.h"
#include "resource.h"

#include <qelv.h>

#include <new>
#include <sstream>
#include <string>

namespace qelv {
namespace {

// OLEMISC_SETCLIENTSITEFIRST | INVISIBLEATRUNTIME | ACTIVATEWHENVISIBLE | INSIDEOUT |
// CANTLINKINSIDE | RECOMPOSEONRESIZE.
constexpr DWORD kMiscStatus = 0x20591;
// Ties the literal to the named flags at compile time: 0x20000 + 0x400 + 0x100 + 0x80 + 0x10 + 0x1
// = 0x20591. A change to one side alone stops the build.
static_assert(kMiscStatus == (OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_ACTIVATEWHENVISIBLE |
                              OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE));
// Used for both registering and unregistering, so a changed value would no longer remove the
// entries made under the old one.
constexpr wchar_t kProgId[] = L"QELVCONTROL.QelvcontrolCtrl.1";

// The library takes a file name as a NUL-terminated byte string that the caller owns
// for the call: it is built in a growable stream, NUL included, and lives until return.
template <typename Export>
long callWithFileName(Export exportFunction, const char* filename) {
    // The NUL is inserted as a character and counts in the length: "a.bmp" gives a buffer of six.
    // filename must not be null, which a stream cannot insert; the dispatch rows meet this by
    // passing c_str(). The buffer dies on return, so the pointer is valid only during the export
    // call.
    std::ostringstream stream;
    stream << filename << '\0';
    const std::string buffer = stream.str();
    return exportFunction(buffer.data());
}

// The unchecked cast holds because kMethods is handed to the base only by this class's
// constructor, so the control that reaches a row is a CQelvcontrolCtrl.
CQelvcontrolCtrl& self(ole::OleControl& control) { return static_cast<CQelvcontrolCtrl&>(control); }

// The dispatch table: identifiers, names, parameter and result types as in the type
// library. A 16-bit or double parameter arrives converted from whatever the host sent.
const ole::DispatchMethod kMethods[] = {
    {1, L"Vectorize", VT_I4, VT_EMPTY, nullptr,
     [](ole::OleControl& c, const ole::DispatchArgument&, VARIANT& r) { r.lVal = self(c).Vectorize(); }},
    {2, L"Segmentation", VT_I4, VT_EMPTY, nullptr,
     [](ole::OleControl& c, const ole::DispatchArgument&, VARIANT& r) { r.lVal = self(c).Segmentation(); }},
    {3, L"Open", VT_I4, VT_BSTR, L"filename",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT& r) { r.lVal = self(c).Open(a.bytes.c_str()); }},
    {4, L"ExportSVG", VT_I4, VT_BSTR, L"filename",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT& r) { r.lVal = self(c).ExportSVG(a.bytes.c_str()); }},
    {5, L"SetAbsoluteCurveFit", VT_EMPTY, VT_R8, L"value",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT&) { self(c).SetAbsoluteCurveFit(a.value.dblVal); }},
    {6, L"SetLowColorThreshold", VT_EMPTY, VT_I2, L"value",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT&) { self(c).SetLowColorThreshold(a.value.iVal); }},
    {7, L"SetHiColorThreshold", VT_EMPTY, VT_I2, L"value",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT&) { self(c).SetHiColorThreshold(a.value.iVal); }},
    {8, L"SetMinimumArea", VT_EMPTY, VT_I2, L"value",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT&) { self(c).SetMinimumArea(a.value.iVal); }},
    {9, L"SetRelativeCurveFit", VT_EMPTY, VT_R8, L"value",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT&) { self(c).SetRelativeCurveFit(a.value.dblVal); }},
    {10, L"SetLinearSimplify", VT_EMPTY, VT_R8, L"value",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT&) { self(c).SetLinearSimplify(a.value.dblVal); }},
    {11, L"Free", VT_EMPTY, VT_EMPTY, nullptr,
     [](ole::OleControl& c, const ole::DispatchArgument&, VARIANT&) { self(c).Free(); }},
    {12, L"GetStatus", VT_I2, VT_EMPTY, nullptr,
     [](ole::OleControl& c, const ole::DispatchArgument&, VARIANT& r) { r.iVal = self(c).GetStatus(); }},
    {13, L"ExportEPS", VT_I4, VT_BSTR, L"filename",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT& r) { r.lVal = self(c).ExportEPS(a.bytes.c_str()); }},
    {14, L"ExportPS", VT_I4, VT_BSTR, L"filename",
     [](ole::OleControl& c, const ole::DispatchArgument& a, VARIANT& r) { r.lVal = self(c).ExportPS(a.bytes.c_str()); }},
    {DISPID_ABOUTBOX, L"AboutBox", VT_EMPTY, VT_EMPTY, nullptr,
     [](ole::OleControl& c, const ole::DispatchArgument&, VARIANT&) { self(c).AboutBox(); }},
};

class ControlFactory : public ole::ObjectFactory {
public:
    ControlFactory() : ObjectFactory(kQelvcontrolClsid, &CQelvcontrolCtrl::create) {}
    // One entry point serves both directions. Registration passes the same kMiscStatus and type
    // library version that the constructor gives to OleControl, so the registry and a live control
    // report the same values.
    bool updateRegistry(bool registering) override {
        if (!registering) return ole::unregisterClass(kQelvcontrolClsid, kProgId);
        const ole::ControlClassInfo info{&kQelvcontrolClsid, kProgId, IDS_QELVCONTROL, IDB_QELVCONTROL,
                                         ole::ThreadingModel::Apartment, kMiscStatus, &kQelvcontrolLibId,
                                         kTypeLibMajor, kTypeLibMinor};
        return ole::registerControlClass(ole::moduleInstance(), info);
    }
};

// Nothing else here names this object; constructing it when the module loads is what hands the
// class identifier and create to ObjectFactory.
ControlFactory controlFactory;

}  // namespace

// The row count is computed from the table, so a new row in kMethods is picked up without another
// edit. The list at the end names the property pages, here just one.
CQelvcontrolCtrl::CQelvcontrolCtrl()
    : OleControl({&kQelvcontrolClsid, &kQelvcontrolLibId, kTypeLibMajor, kTypeLibMinor, kMiscStatus, IDS_QELVCONTROL,
                  kMethods, sizeof(kMethods) / sizeof(kMethods[0]), {kQelvcontrolPropPageClsid}}) {
    setInitialIds(kDQelvcontrolIid, kDQelvcontrolEventsIid);
    onResetState();
}

HRESULT CQelvcontrolCtrl::create(REFIID iid, void** object) {
    auto* control = new (std::nothrow) CQelvcontrolCtrl;
    if (control == nullptr) return E_OUTOFMEMORY;
    // The temporary reference makes a failed query delete the control.
    control->AddRef();
    HRESULT hr = control->QueryInterface(iid, object);
    // On success the query has added the caller's reference, so this takes the count from 2 to 1
    // and the control lives on. On failure it goes from 1 to 0.
    control->Release();
    return hr;
}

long CQelvcontrolCtrl::Vectorize() {
    // Started before the conversion, since otherwise the window could not appear until
    // QELV_Vectorize had returned. The thread procedure ignores the control pointer it is given.
    ole::beginThread(progressThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
    return QELV_Vectorize();
}

long CQelvcontrolCtrl::Segmentation() { return 0; }

long CQelvcontrolCtrl::Open(const char* filename) { return callWithFileName(QELV_Open, filename); }
long CQelvcontrolCtrl::ExportSVG(const char* filename) { return callWithFileName(QELV_ExportSVG, filename); }
long CQelvcontrolCtrl::ExportEPS(const char* filename) { return callWithFileName(QELV_ExportEPS, filename); }
long CQelvcontrolCtrl::ExportPS(const char* filename) { return callWithFileName(QELV_ExportPS, filename); }

void CQelvcontrolCtrl::SetAbsoluteCurveFit(double value) { QELV_SetAbsoluteCurveFit(value); }
void CQelvcontrolCtrl::SetLowColorThreshold(short value) { QELV_SetLowColorThreshold(value); }
void CQelvcontrolCtrl::SetHiColorThreshold(short value) { QELV_SetHiColorThreshold(value); }
// Widened keeping the sign: -1 reaches the library as -1.
void CQelvcontrolCtrl::SetMinimumArea(short value) { QELV_SetMinimumArea(static_cast<int>(value)); }
void CQelvcontrolCtrl::SetRelativeCurveFit(double value) { QELV_SetRelativeCurveFit(value); }
void CQelvcontrolCtrl::SetLinearSimplify(double value) { QELV_SetLinearSimplify(value); }

void CQelvcontrolCtrl::Free() { QELV_Free(); }

// Narrowed to 16 bits because the dispatch row declares VT_I2 and stores into iVal. Small negative
// codes keep their sign: -1 stays -1.
short CQelvcontrolCtrl::GetStatus() { return static_cast<short>(QELV_GetStatus()); }

void CQelvcontrolCtrl::AboutBox() {
    // A plain Dialog is enough: its default handlers close the box on OK or Cancel, and doModal
    // holds the caller until then.
    ole::Dialog about(IDD_ABOUTBOX_QELVCONTROL);
    about.doModal();
}

void CQelvcontrolCtrl::onDraw(HDC dc, const RECT& bounds) {
    // A stock brush belongs to the system, so it is not deleted after use.
    FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

void CQelvcontrolCtrl::doPropExchange(ole::PropExchange& px) {
    // The version, 0x10000 for 1.0, goes first and the base's properties follow. Loading and
    // saving share this function, so the order here is the order of the persisted state.
    exchangeVersion(px, kVersion);
    OleControl::doPropExchange(px);
}

void CQelvcontrolCtrl::onResetState() { OleControl::onResetState(); }

}  // namespace qelv
