// Control base: one COM object with the interfaces that ActiveX containers and script
// hosts expect of a control, with a dispatch table in place of vtable methods.
//
//   IDispatch              GetIDsOfNames/Invoke through the derived class's table
//   IOleObject, IOleControl, IOleInPlaceObject   siting, verbs, in-place window
//   IViewObject2           drawing into any device context through onDraw
//   IPersistStreamInit, IPersistPropertyBag   persisted state through doPropExchange
//   IProvideClassInfo2, IConnectionPointContainer, ISpecifyPropertyPages
#pragma once

#include "framework/PropExchange.h"

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <memory>
#include <string>
#include <vector>

namespace qelv::ole {

class OleControl;

// One converted argument of a dispatch call: value holds the declared type; for a BSTR
// parameter bytes holds it as a NUL-terminated byte string in the system code page.
struct DispatchArgument {
    VARIANT value;
    std::string bytes;
};

struct DispatchMethod {
    DISPID id;
    const wchar_t* name;
    VARTYPE result;             // VT_EMPTY for none
    VARTYPE parameter;          // VT_EMPTY for none; methods take at most one argument
    const wchar_t* parameterName;
    // result arrives initialised to the result type with a zero value.
    void (*call)(OleControl& control, const DispatchArgument& argument, VARIANT& result);
};

struct ControlDescription {
    const CLSID* clsid;
    const GUID* typeLib;
    WORD versionMajor;
    WORD versionMinor;
    DWORD miscStatus;
    UINT typeNameString;
    const DispatchMethod* methods;
    size_t methodCount;
    std::vector<CLSID> propertyPages;
};

class OleControl : public IDispatch,
                   public IOleObject,
                   public IOleControl,
                   public IOleInPlaceObject,
                   public IViewObject2,
                   public IPersistStreamInit,
                   public IPersistPropertyBag,
                   public IProvideClassInfo2,
                   public IConnectionPointContainer,
                   public ISpecifyPropertyPages {
public:
    explicit OleControl(ControlDescription description);
    virtual ~OleControl();
    OleControl(const OleControl&) = delete;
    OleControl& operator=(const OleControl&) = delete;

    // IUnknown (one identity for every interface)
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override;

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* site) override;
    STDMETHODIMP GetClientSite(IOleClientSite** site) override;
    STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
    STDMETHODIMP Close(DWORD saveOption) override;
    STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    STDMETHODIMP InitFromData(IDataObject* data, WINBOOL creation, DWORD reserved) override;
    STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** data) override;
    STDMETHODIMP DoVerb(LONG verb, LPMSG message, IOleClientSite* activeSite, LONG index, HWND parent,
                        LPCRECT position) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID* clsid) override;
    STDMETHODIMP GetUserType(DWORD form, LPOLESTR* userType) override;
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) override;
    STDMETHODIMP Unadvise(DWORD connection) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** advise) override;
    STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
    STDMETHODIMP OnMnemonic(MSG* message) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
    STDMETHODIMP FreezeEvents(WINBOOL freeze) override;

    // IOleWindow, IOleInPlaceObject
    STDMETHODIMP GetWindow(HWND* window) override;
    STDMETHODIMP ContextSensitiveHelp(WINBOOL enter) override;
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
    STDMETHODIMP ReactivateAndUndo() override;

    // IViewObject, IViewObject2
    STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target, HDC targetDevice,
                      HDC draw, LPCRECTL bounds, LPCRECTL windowBounds, WINBOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR),
                      ULONG_PTR continueArgument) override;
    STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target, HDC targetDevice,
                             LOGPALETTE** colors) override;
    STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) override;
    STDMETHODIMP Unfreeze(DWORD freeze) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target, LPSIZEL size) override;

    // IPersist, IPersistStreamInit
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPSTREAM stream) override;
    STDMETHODIMP Save(LPSTREAM stream, WINBOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    STDMETHODIMP InitNew() override;
    // IPersistPropertyBag (GetClassID and InitNew shared with the stream persistence)
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag* bag, WINBOOL clearDirty, WINBOOL saveAll) override;

    // IProvideClassInfo, IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
    STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

protected:
    // The dispatch and event interfaces the control implements (from its type library).
    void setInitialIds(const IID& dispatch, const IID& events);
    // Paints the control into bounds on dc.
    virtual void onDraw(HDC dc, const RECT& bounds);
    // Exchanges the persisted properties; the base exchanges the extent and the stock
    // properties (of which this framework has none set).
    virtual void doPropExchange(PropExchange& px);
    // Default state of a new control: every property at its default.
    virtual void onResetState();
    // Exchanges the control's version number; loading older data is accepted as is.
    void exchangeVersion(PropExchange& px, ULONG currentVersion);
    // The version number last read by a load (the current one after a reset).
    ULONG loadedVersion() const { return loadedVersion_; }
    // Shows the property frame with the control's pages; parent may be null.
    HRESULT showPropertyPages(HWND parent);

private:
    class EventPoint;
    friend class EventPoint;

    HRESULT loadTypeLib();
    const DispatchMethod* findMethod(DISPID id) const;
    HRESULT inPlaceActivate(IOleClientSite* site, HWND parent, LPCRECT position);
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    ControlDescription description_;
    IID dispatchIid_ = IID_IDispatch;
    IID eventsIid_ = IID_NULL;
    volatile LONG references_ = 0;
    ITypeLib* typeLib_ = nullptr;
    IOleClientSite* site_ = nullptr;
    IOleInPlaceSite* inPlaceSite_ = nullptr;
    IOleAdviseHolder* adviseHolder_ = nullptr;
    IAdviseSink* viewSink_ = nullptr;
    DWORD viewAspects_ = 0;
    DWORD viewFlags_ = 0;
    HWND window_ = nullptr;
    SIZEL extent_{};  // HIMETRIC units (0.01 mm)
    ULONG loadedVersion_ = 0;
    LONG freezeCount_ = 0;
    bool dirty_ = false;
    std::unique_ptr<EventPoint> eventPoint_;
};

}  // namespace qelv::ole
