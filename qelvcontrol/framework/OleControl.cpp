/*
 * Implements the COM interfaces through which a host creates, shows, scripts and saves a control,
 * driven by a ControlDescription with the CLSID, methods, status bits and property pages. Script
 * calls pass through GetIDsOfNames and Invoke to the method table. DoVerb leads to a child window
 * whose painting ends in onDraw, as Draw does without a window. Streams, property bags, size
 * queries and resets share doPropExchange, so they cover the same properties. The control locks
 * the module for its lifetime, and its connection point lives and dies with it.
 */
#include "framework/OleControl.h"

#include "framework/ControlModule.h"

#include <oleauto.h>

#include <cwchar>

namespace qelv::ole {
namespace {

constexpr wchar_t kWindowClass[] = L"QelvOleControlWindow";
// Default extent of a new control: 100 x 50 pixels at 96 dots per inch, in HIMETRIC.
constexpr LONG kDefaultWidth = 2646;
// HIMETRIC counts 2540 units to the inch: 100 / 96 * 2540 = 2645.8, rounded to 2646, and 50 / 96 *
// 2540 = 1322.9, rounded to 1323.
constexpr LONG kDefaultHeight = 1323;

// Clearing the pointer turns a second call into a no-op and lets other methods test the member for
// null.
template <typename T>
void releaseAndClear(T*& pointer) {
    if (pointer != nullptr) {
        pointer->Release();
        pointer = nullptr;
    }
}

// Allocates with CoTaskMemAlloc because the receiver of a COM out string frees it with
// CoTaskMemFree. The size includes the terminator: 4 characters take (4 + 1) * 2 = 10 bytes.
// Returns null when memory runs out.
LPOLESTR taskString(const std::wstring& text) {
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

// A missing string gives an empty result. Longer texts are cut at 255 characters, since the buffer
// also holds the terminator.
std::wstring loadString(UINT id) {
    wchar_t text[256] = {};
    int n = LoadStringW(moduleInstance(), id, text, 256);
    return std::wstring(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// The system code page's bytes of a BSTR (which may hold characters outside it: those
// become the code page's default character, as the conversion API decides).
std::string toBytes(BSTR text) {
    // SysStringLen gives 0 for a null BSTR, so that case ends here too. It also counts embedded
    // nulls, which therefore survive the conversion.
    int length = static_cast<int>(SysStringLen(text));
    if (length == 0) return {};
    // The first call only measures, as a character may need more than one byte. Because the length
    // is passed explicitly, no terminator is counted or written. A failed measurement leads to an
    // empty string.
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, text, length, result.data(), bytes, nullptr, nullptr);
    return result;
}

// Enumerator over the control's single connection point.
class PointEnumerator : public IEnumConnectionPoints {
public:
    // The reference on the point also keeps the control alive, because EventPoint forwards its
    // count to its owner. The module lock covers the enumerator's own code.
    PointEnumerator(IConnectionPoint* point, ULONG position) : point_(point), position_(position) {
        point_->AddRef();
        if (ControlModule* m = ControlModule::current()) m->lock();
    }
    virtual ~PointEnumerator() {
        point_->Release();
        if (ControlModule* m = ControlModule::current()) m->unlock();
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumConnectionPoints)) {
            *object = static_cast<IEnumConnectionPoints*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because references_ no longer exists after the delete.
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP Next(ULONG count, LPCONNECTIONPOINT* points, ULONG* fetched) override {
        if (points == nullptr) return E_POINTER;
        ULONG got = 0;
        // There is one point to give: Next(3) from the start fills points[0], reports 1 and
        // returns S_FALSE, while Next(1) returns S_OK. A further Next(1) reports 0 with S_FALSE.
        if (count > 0 && position_ == 0) {
            points[0] = point_;
            // The caller receives a reference of its own, separate from the one the enumerator
            // holds.
            point_->AddRef();
            position_ = 1;
            got = 1;
        }
        if (fetched != nullptr) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (count == 0) return S_OK;
        // Skip(1) from the start succeeds. Skip(2), or a skip when already at the end, stops at
        // the end and returns S_FALSE.
        bool had = position_ == 0;
        position_ = 1;
        return had && count == 1 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy continues from the same position and then moves independently of this enumerator.
    STDMETHODIMP Clone(IEnumConnectionPoints** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = new PointEnumerator(point_, position_);
        (*copy)->AddRef();
        return S_OK;
    }

private:
    // Starts at zero, so the creator must call AddRef before handing the enumerator out.
    volatile LONG references_ = 0;
    IConnectionPoint* point_;
    // 0 while the point is still to be returned, 1 once it has been passed.
    ULONG position_;
};

}  // namespace

// The connection point of the event interface: it keeps the advised sinks (the control
// fires no events, but hosts connect to the default source of every control).
class OleControl::EventPoint : public IConnectionPoint {
public:
    explicit EventPoint(OleControl& owner) : owner_(owner) {}
    ~EventPoint() {
        // Sinks that were not unadvised still hold the reference taken in Advise.
        for (auto& sink : sinks_) sink.second->Release();
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
            *object = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The point lives inside the control and shares its reference count.
    STDMETHODIMP_(ULONG) AddRef() override { return owner_.AddRef(); }
    // An outstanding pointer to the point thus keeps the control alive, and the last release
    // through either one destroys both.
    STDMETHODIMP_(ULONG) Release() override { return owner_.Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
        if (iid == nullptr) return E_POINTER;
        *iid = owner_.eventsIid_;
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override {
        if (container == nullptr) return E_POINTER;
        *container = static_cast<IConnectionPointContainer*>(&owner_);
        owner_.AddRef();
        return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        if (sink == nullptr || cookie == nullptr) return E_POINTER;
        *cookie = 0;
        IUnknown* events = nullptr;
        // A sink may implement the event interface itself or just IDispatch. The reference that
        // QueryInterface returns is the one the list keeps until Unadvise or destruction, so no
        // further AddRef follows.
        if (FAILED(sink->QueryInterface(owner_.eventsIid_, reinterpret_cast<void**>(&events))) &&
            FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&events)))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        *cookie = ++lastCookie_;
        sinks_.emplace_back(*cookie, events);
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->first == cookie) {
                it->second->Release();
                // Erasing invalidates the iterator, so the loop must be left right after it.
                sinks_.erase(it);
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override {
        if (connections != nullptr) *connections = nullptr;
        return E_NOTIMPL;
    }
    size_t sinkCount() const { return sinks_.size(); }

private:
    OleControl& owner_;
    std::vector<std::pair<DWORD, IUnknown*>> sinks_;
    // Incremented before use: the first connection gets 1, and 0 is what a refused sink leaves in
    // the caller's cookie.
    DWORD lastCookie_ = 0;
};

// The event point receives a reference to a control still under construction, so its constructor
// may store that reference but must not call through it.
OleControl::OleControl(ControlDescription description)
    : description_(std::move(description)), eventPoint_(std::make_unique<EventPoint>(*this)) {
    extent_ = {kDefaultWidth, kDefaultHeight};
    if (ControlModule* m = ControlModule::current()) m->lock();
}

OleControl::~OleControl() {
    // The window goes first: during its destruction windowProc still reaches this object through
    // the window's user data and resets window_.
    if (window_ != nullptr) DestroyWindow(window_);
    releaseAndClear(inPlaceSite_);
    releaseAndClear(site_);
    releaseAndClear(adviseHolder_);
    releaseAndClear(viewSink_);
    releaseAndClear(typeLib_);
    eventPoint_.reset();
    // Comes after the releases above, so the module stays locked while they run.
    if (ControlModule* m = ControlModule::current()) m->unlock();
}

// The first id is answered by QueryInterface and selects the type info; the second identifies the
// connection point and the default event source. Both must be set before a host starts asking for
// them.
void OleControl::setInitialIds(const IID& dispatch, const IID& events) {
    dispatchIid_ = dispatch;
    eventsIid_ = events;
}

// ---- IUnknown -------------------------------------------------------------------

STDMETHODIMP OleControl::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // COM compares object identity by the IUnknown pointer, so it must be the same on each query.
    // The class inherits IUnknown through several interfaces, and the IDispatch one is chosen for
    // this.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, dispatchIid_)) {
        *object = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(iid, IID_IOleObject)) {
        *object = static_cast<IOleObject*>(this);
    } else if (IsEqualIID(iid, IID_IOleControl)) {
        *object = static_cast<IOleControl*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject)) {
        *object = static_cast<IOleInPlaceObject*>(this);
    } else if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2)) {
        *object = static_cast<IViewObject2*>(this);
    } else if (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistStreamInit)) {
        *object = static_cast<IPersistStreamInit*>(this);
    } else if (IsEqualIID(iid, IID_IPersistPropertyBag)) {
        *object = static_cast<IPersistPropertyBag*>(this);
    } else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2)) {
        *object = static_cast<IProvideClassInfo2*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else if (IsEqualIID(iid, IID_ISpecifyPropertyPages)) {
        *object = static_cast<ISpecifyPropertyPages*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // Reached only when an interface was found. The failing branch returns earlier, with null left
    // in *object.
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) OleControl::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

STDMETHODIMP_(ULONG) OleControl::Release() {
    // EventPoint::Release ends here as well, so dropping the last reference to the point deletes
    // the control and the point together.
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

// ---- IDispatch ------------------------------------------------------------------

HRESULT OleControl::loadTypeLib() {
    // The library is loaded on first need and then kept until the control is destroyed.
    if (typeLib_ != nullptr) return S_OK;
    ControlModule* module = ControlModule::current();
    if (module == nullptr) return E_UNEXPECTED;
    // The module's own TYPELIB resource: works whether or not the library is registered.
    return LoadTypeLibEx(module->modulePath().c_str(), REGKIND_NONE, &typeLib_);
}

// Linear search in which the first entry wins if an id occurs twice. The result points into the
// description's table, so it must not be freed; null means the id is unknown.
const DispatchMethod* OleControl::findMethod(DISPID id) const {
    for (size_t i = 0; i < description_.methodCount; ++i) {
        if (description_.methods[i].id == id) return &description_.methods[i];
    }
    return nullptr;
}

STDMETHODIMP OleControl::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP OleControl::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // GetTypeInfoCount reports one type info, so 0 is the only valid index.
    if (index != 0) return DISP_E_BADINDEX;
    HRESULT hr = loadTypeLib();
    return FAILED(hr) ? hr : typeLib_->GetTypeInfoOfGuid(dispatchIid_, info);
}

STDMETHODIMP OleControl::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    if (count == 0) return S_OK;
    const DispatchMethod* method = nullptr;
    // names[0] is the member name. Case is ignored, as is usual for automation names, and the
    // search stops at the first match.
    for (size_t i = 0; i < description_.methodCount && method == nullptr; ++i) {
        if (_wcsicmp(description_.methods[i].name, names[0]) == 0) method = &description_.methods[i];
    }
    // A miss does not end the work: for a known method with a wrong parameter name, ids becomes
    // {method id, DISPID_UNKNOWN} and the call returns DISP_E_UNKNOWNNAME.
    HRESULT hr = S_OK;
    ids[0] = method != nullptr ? method->id : DISPID_UNKNOWN;
    if (method == nullptr) hr = DISP_E_UNKNOWNNAME;
    // Further names are parameter names of that method; the only parameter is number 0.
    for (UINT i = 1; i < count; ++i) {
        // A method without a parameter name, or an unknown method, makes each further name
        // unknown.
        bool known = method != nullptr && method->parameterName != nullptr &&
                     _wcsicmp(method->parameterName, names[i]) == 0;
        ids[i] = known ? 0 : DISPID_UNKNOWN;
        if (!known) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

STDMETHODIMP OleControl::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO*, UINT* argumentError) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // From here on the call is checked, the argument converted and the result prepared, in that
    // order. The method runs only after these steps have succeeded, so a rejected call never
    // reaches it.
    const DispatchMethod* method = findMethod(id);
    if (method == nullptr) return DISP_E_MEMBERNOTFOUND;
    // Methods only: a script host may add the property-get flag to a call with
    // parentheses or an assignment, but nothing here can be put.
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
    // Null params are treated as an empty argument list, which spares the checks below a null
    // test.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (params == nullptr) params = &none;
    if (params->cNamedArgs > 0) {
        // A single named argument is accepted only when it names parameter 0.
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs == nullptr || params->rgdispidNamedArgs[0] != 0)
            return DISP_E_NONAMEDARGS;
    }
    // VT_EMPTY as parameter type marks a method without a parameter. The count must match exactly:
    // there are no optional arguments.
    const UINT expected = method->parameter == VT_EMPTY ? 0u : 1u;
    if (params->cArgs != expected) return DISP_E_BADPARAMCOUNT;

    DispatchArgument argument;
    VariantInit(&argument.value);
    if (expected == 1) {
        // Converts into a separate variant, so the caller's argument stays untouched. For a VT_I4
        // parameter the string "12" arrives as the number 12.
        HRESULT hr = VariantChangeType(&argument.value, &params->rgvarg[0], 0, method->parameter);
        if (FAILED(hr)) {
            // The index refers to rgvarg; with a single argument it can only be 0.
            if (argumentError != nullptr) *argumentError = 0;
            VariantClear(&argument.value);
            // Overflow is kept apart and other conversion failures become a type mismatch: 70000
            // for a VT_I2 parameter overflows, while "abc" for VT_I4 is a mismatch.
            return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        }
        // A string argument is offered in two forms: the BSTR in value and its code page bytes
        // here.
        if (method->parameter == VT_BSTR) argument.bytes = toBytes(argument.value.bstrVal);
    }
    VARIANT local;
    // The method needs somewhere to write even when the caller wants no result. In that case local
    // takes it and is cleared below, so a returned string is not leaked.
    VARIANT& out = result != nullptr ? *result : local;
    // Initialised rather than cleared: an out variant may hold garbage, which VariantClear would
    // try to free.
    VariantInit(&out);
    // Type and zero value are set before the call, so a method that writes nothing still returns a
    // valid result: 0 for VT_I4, a null string for VT_BSTR.
    out.vt = method->result;
    out.llVal = 0;
    method->call(*this, argument, out);
    VariantClear(&argument.value);
    if (result == nullptr) VariantClear(&local);
    return S_OK;
}

// ---- IOleObject -----------------------------------------------------------------

STDMETHODIMP OleControl::SetClientSite(IOleClientSite* site) {
    // AddRef comes before the release so that setting the same site again cannot drop its last
    // reference in between. A null site just detaches the control.
    if (site != nullptr) site->AddRef();
    releaseAndClear(site_);
    site_ = site;
    return S_OK;
}

STDMETHODIMP OleControl::GetClientSite(IOleClientSite** site) {
    if (site == nullptr) return E_POINTER;
    *site = site_;
    // The caller gets its own reference. Without a site the result is null with S_OK.
    if (site_ != nullptr) site_->AddRef();
    return S_OK;
}

STDMETHODIMP OleControl::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP OleControl::Close(DWORD) {
    // The window and the in-place site are gone before the advise sinks hear of the close.
    InPlaceDeactivate();
    if (adviseHolder_ != nullptr) adviseHolder_->SendOnClose();
    return S_OK;
}

STDMETHODIMP OleControl::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

STDMETHODIMP OleControl::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker != nullptr) *moniker = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP OleControl::InitFromData(IDataObject*, WINBOOL, DWORD) { return E_NOTIMPL; }

STDMETHODIMP OleControl::GetClipboardData(DWORD, IDataObject** data) {
    if (data != nullptr) *data = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP OleControl::DoVerb(LONG verb, LPMSG, IOleClientSite* activeSite, LONG, HWND parent, LPCRECT position) {
    switch (verb) {
        case OLEIVERB_PROPERTIES: return showPropertyPages(parent);
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            // These verbs share one activation path. A site passed with the verb takes precedence
            // over the stored one.
            return inPlaceActivate(activeSite != nullptr ? activeSite : site_, parent, position);
        case OLEIVERB_HIDE:
            // The window is only hidden and the control stays in place. A later show verb finds
            // window_ set and makes it visible again.
            if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
            return S_OK;
        default: break;
    }
    // Negative numbers are OLE's predefined verbs: OLEIVERB_OPEN (-2) gives E_NOTIMPL. An unknown
    // positive verb such as 5 gives OLEOBJ_S_INVALIDVERB, which is a success code.
    return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
}

STDMETHODIMP OleControl::EnumVerbs(IEnumOLEVERB** verbs) {
    if (verbs != nullptr) *verbs = nullptr;
    // Tells the caller to take the verbs from the registry instead of an enumerator.
    return OLE_S_USEREG;
}

STDMETHODIMP OleControl::Update() { return S_OK; }
STDMETHODIMP OleControl::IsUpToDate() { return S_OK; }

STDMETHODIMP OleControl::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

STDMETHODIMP OleControl::GetUserType(DWORD, LPOLESTR* userType) {
    if (userType == nullptr) return E_POINTER;
    *userType = taskString(loadString(description_.typeNameString));
    // taskString returns null only when the allocation fails; a missing resource gives an empty
    // string with S_OK. The caller frees the text.
    return *userType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OleControl::SetExtent(DWORD aspect, SIZEL* size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // The size is in HIMETRIC, and a rejected one leaves the old extent in place.
    if (size->cx <= 0 || size->cy <= 0) return E_INVALIDARG;
    extent_ = *size;
    // The extent is one of the saved properties, so changing it makes the control dirty. The
    // window itself is resized through SetObjectRects.
    dirty_ = true;
    return S_OK;
}

STDMETHODIMP OleControl::GetExtent(DWORD aspect, SIZEL* size) {
    if (size == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = extent_;
    return S_OK;
}

STDMETHODIMP OleControl::Advise(IAdviseSink* sink, DWORD* connection) {
    // The holder is created with the first sink, which is why Close, Unadvise and EnumAdvise test
    // it for null.
    if (adviseHolder_ == nullptr) {
        HRESULT hr = CreateOleAdviseHolder(&adviseHolder_);
        if (FAILED(hr)) return hr;
    }
    return adviseHolder_->Advise(sink, connection);
}

STDMETHODIMP OleControl::Unadvise(DWORD connection) {
    return adviseHolder_ != nullptr ? adviseHolder_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

STDMETHODIMP OleControl::EnumAdvise(IEnumSTATDATA** advise) {
    if (advise == nullptr) return E_POINTER;
    *advise = nullptr;
    return adviseHolder_ != nullptr ? adviseHolder_->EnumAdvise(advise) : E_FAIL;
}

STDMETHODIMP OleControl::GetMiscStatus(DWORD, DWORD* status) {
    if (status == nullptr) return E_POINTER;
    *status = description_.miscStatus;
    return S_OK;
}

STDMETHODIMP OleControl::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleControl ----------------------------------------------------------------

STDMETHODIMP OleControl::GetControlInfo(CONTROLINFO* info) {
    if (info == nullptr) return E_POINTER;
    // No mnemonics, so no accelerator table.
    info->cb = sizeof(CONTROLINFO);
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

STDMETHODIMP OleControl::OnMnemonic(MSG*) { return E_NOTIMPL; }
STDMETHODIMP OleControl::OnAmbientPropertyChange(DISPID) { return S_OK; }

STDMETHODIMP OleControl::FreezeEvents(WINBOOL freeze) {
    // Freezes nest: two freezes and one unfreeze leave 1. A surplus unfreeze at 0 stays at 0, so
    // it cannot cancel a later freeze.
    freezeCount_ += freeze ? 1 : (freezeCount_ > 0 ? -1 : 0);
    return S_OK;
}

// ---- IOleInPlaceObject ----------------------------------------------------------

void OleControl::onDraw(HDC, const RECT&) {}

LRESULT CALLBACK OleControl::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // lpCreateParams is the control pointer that inPlaceActivate passed to CreateWindowExW.
        // Storing it at this early message lets later ones find the control; a message before it
        // sees null and gets default handling.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<OleControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint also validates the update region. Without it Windows would keep sending
        // WM_PAINT, even if onDraw draws nothing.
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client;
        GetClientRect(hwnd, &client);
        self->onDraw(dc, client);
        EndPaint(hwnd, &paint);
        return 0;
    }
    if (self != nullptr && message == WM_NCDESTROY) {
        // The links are cut in both directions, so neither side keeps a stale pointer. This also
        // covers a window destroyed along with its parent rather than by InPlaceDeactivate.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->window_ = nullptr;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HRESULT OleControl::inPlaceActivate(IOleClientSite* site, HWND parent, LPCRECT position) {
    // Already active: the existing window is shown, and site, parent and position are not used.
    if (window_ != nullptr) {
        ShowWindow(window_, SW_SHOW);
        return S_OK;
    }
    if (site == nullptr) return E_UNEXPECTED;
    // This reference belongs to the function until it is stored in inPlaceSite_, so each failure
    // path below must release it. Once OnInPlaceActivate has been called, a failure must report
    // the deactivation too.
    IOleInPlaceSite* inPlace = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) return E_NOINTERFACE;
    // A site refuses with S_FALSE, which is a success code, so the result is compared with S_OK
    // instead of tested with FAILED.
    if (inPlace->CanInPlaceActivate() != S_OK) {
        inPlace->Release();
        return E_FAIL;
    }
    inPlace->OnInPlaceActivate();
    HWND container = parent;
    // Without a parent from the verb, the site's window becomes the parent. If that yields none,
    // container stays null and activation fails below.
    if (container == nullptr) inPlace->GetWindow(&container);
    // The verb's position wins, then the one from GetWindowContext; 100 x 50 pixels is the last
    // resort.
    RECT rect = position != nullptr ? *position : RECT{0, 0, 100, 50};
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof(frameInfo);
    if (SUCCEEDED(inPlace->GetWindowContext(&frame, &document, &pos, &clip, &frameInfo)) && position == nullptr) {
        rect = pos;
    }
    // The frame and document interfaces come with the window context but are not needed, so their
    // references are given back at once.
    releaseAndClear(frame);
    releaseAndClear(document);

    // A static initialiser runs once, so the window class is registered at the first activation
    // and shared by later controls. A failure is remembered as well and makes later activations
    // fail.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = windowProc;
        wc.hInstance = moduleInstance();
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // arrow
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc) != 0;
    }();
    if (!registered || container == nullptr) {
        inPlace->OnInPlaceDeactivate();
        inPlace->Release();
        return E_FAIL;
    }
    // The rectangle holds edges while the call takes a size: {10, 20, 110, 70} makes a window of
    // 100 x 50 at (10, 20).
    window_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, container, nullptr, moduleInstance(),
                              this);
    if (window_ == nullptr) {
        inPlace->OnInPlaceDeactivate();
        inPlace->Release();
        return E_FAIL;
    }
    // Ownership of the reference passes to the member. InPlaceDeactivate notifies the site and
    // releases it.
    inPlaceSite_ = inPlace;
    return S_OK;
}

STDMETHODIMP OleControl::GetWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    // A control that is not active has no window: the caller gets null and E_FAIL.
    return window_ != nullptr ? S_OK : E_FAIL;
}

STDMETHODIMP OleControl::ContextSensitiveHelp(WINBOOL) { return E_NOTIMPL; }

STDMETHODIMP OleControl::InPlaceDeactivate() {
    // The window is destroyed before the site is told. WM_NCDESTROY arrives during this call, so
    // windowProc has usually reset window_ already.
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
    // Empty after the first deactivation, so a repeated call, such as Close on an inactive
    // control, does not notify the site again.
    if (inPlaceSite_ != nullptr) {
        inPlaceSite_->OnInPlaceDeactivate();
        releaseAndClear(inPlaceSite_);
    }
    return S_OK;
}

STDMETHODIMP OleControl::UIDeactivate() { return S_OK; }

STDMETHODIMP OleControl::SetObjectRects(LPCRECT position, LPCRECT) {
    if (position == nullptr) return E_POINTER;
    // The rectangle is not remembered while inactive, because activation takes its own from the
    // verb or the site.
    if (window_ != nullptr) {
        MoveWindow(window_, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
    }
    return S_OK;
}

STDMETHODIMP OleControl::ReactivateAndUndo() { return E_NOTIMPL; }

// ---- IViewObject2 ---------------------------------------------------------------

STDMETHODIMP OleControl::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw, LPCRECTL bounds, LPCRECTL,
                              WINBOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (draw == nullptr) return E_INVALIDARG;
    RECT rect{};
    // bounds is a RECTL, so its edges are copied into the RECT that onDraw takes. Without bounds
    // an active control uses its client area; an inactive one has no rectangle to go by and the
    // call fails.
    if (bounds != nullptr) {
        rect = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    } else if (window_ != nullptr) {
        GetClientRect(window_, &rect);
    } else {
        return E_INVALIDARG;
    }
    onDraw(draw, rect);
    return S_OK;
}

STDMETHODIMP OleControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
    if (colors != nullptr) *colors = nullptr;
    return S_FALSE;  // no particular palette
}

STDMETHODIMP OleControl::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
STDMETHODIMP OleControl::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP OleControl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    // One view sink is held at a time, and null removes it. As in SetClientSite, AddRef comes
    // first in case the same sink is set again.
    if (sink != nullptr) sink->AddRef();
    releaseAndClear(viewSink_);
    viewSink_ = sink;
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
}

STDMETHODIMP OleControl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    // Each out parameter is optional. A returned sink carries a reference for the caller.
    if (aspects != nullptr) *aspects = viewAspects_;
    if (flags != nullptr) *flags = viewFlags_;
    if (sink != nullptr) {
        *sink = viewSink_;
        if (viewSink_ != nullptr) viewSink_->AddRef();
    }
    return S_OK;
}

STDMETHODIMP OleControl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
    return GetExtent(aspect, size);
}

// ---- IPersistStreamInit ---------------------------------------------------------

void OleControl::doPropExchange(PropExchange& px) {
    // The mode of px sets the direction, so these calls serve both loading and saving. A property
    // added here is covered at once by streams, property bags, GetSizeMax and InitNew.
    px.exchangeLong(L"_ExtentX", extent_.cx, kDefaultWidth);
    px.exchangeLong(L"_ExtentY", extent_.cy, kDefaultHeight);
    // Stock properties in use, one bit each; this framework offers none.
    ULONG stock = 0;
    // The value sits in a local: a save passes 0, and whatever a load puts there is dropped.
    px.exchangeULong(L"_StockProps", stock, 0);
}

void OleControl::exchangeVersion(PropExchange& px, ULONG currentVersion) {
    ULONG version = currentVersion;
    // currentVersion is passed both as the value to save and as the default.
    px.exchangeULong(L"_Version", version, currentVersion);
    // Older data carries the same properties; newer data is read as far as it is known.
    loadedVersion_ = version;
}

void OleControl::onResetState() {
    // Takes the normal load path with an exchange that nothing was read into, which leaves the
    // defaults named in doPropExchange.
    PropExchange defaults(PropExchange::Mode::Load);
    doPropExchange(defaults);
}

STDMETHODIMP OleControl::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = *description_.clsid;
    return S_OK;
}

// S_OK means changed and S_FALSE unchanged. Both are success codes, so callers must compare the
// value.
STDMETHODIMP OleControl::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

STDMETHODIMP OleControl::Load(LPSTREAM stream) {
    if (stream == nullptr) return E_POINTER;
    PropExchange px(PropExchange::Mode::Load);
    // The stream is read before a property is touched, so a failed read leaves the control and its
    // dirty flag as they were.
    HRESULT hr = px.read(stream);
    if (FAILED(hr)) return hr;
    doPropExchange(px);
    dirty_ = false;
    return S_OK;
}

STDMETHODIMP OleControl::Save(LPSTREAM stream, WINBOOL clearDirty) {
    if (stream == nullptr) return E_POINTER;
    PropExchange px(PropExchange::Mode::Save);
    doPropExchange(px);
    HRESULT hr = px.write(stream);
    // The flag stays set when writing failed, or when the host passes false for clearDirty because
    // it only wants a copy.
    if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
    return hr;
}

STDMETHODIMP OleControl::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr) return E_POINTER;
    // Gathers the properties as for a save and asks px for their size, so no stream is needed.
    PropExchange px(PropExchange::Mode::Save);
    doPropExchange(px);
    size->QuadPart = px.byteSize();
    return S_OK;
}

STDMETHODIMP OleControl::InitNew() {
    onResetState();
    // Fresh defaults count as unchanged, so a new control has nothing to save yet.
    dirty_ = false;
    return S_OK;
}

STDMETHODIMP OleControl::Load(IPropertyBag* bag, IErrorLog*) {
    if (bag == nullptr) return E_POINTER;
    PropExchange px(PropExchange::Mode::Load);
    px.readFrom(bag);
    doPropExchange(px);
    dirty_ = false;
    return S_OK;
}

STDMETHODIMP OleControl::Save(IPropertyBag* bag, WINBOOL clearDirty, WINBOOL) {
    if (bag == nullptr) return E_POINTER;
    PropExchange px(PropExchange::Mode::Save);
    doPropExchange(px);
    HRESULT hr = px.write(bag);
    if (SUCCEEDED(hr) && clearDirty) dirty_ = false;
    return hr;
}

// ---- IProvideClassInfo2 ---------------------------------------------------------

STDMETHODIMP OleControl::GetClassInfo(ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    HRESULT hr = loadTypeLib();
    // Looks up the coclass by CLSID, while GetTypeInfo returns the dispatch interface. From the
    // coclass a host can find the default interface and event source.
    return FAILED(hr) ? hr : typeLib_->GetTypeInfoOfGuid(*description_.clsid, info);
}

STDMETHODIMP OleControl::GetGUID(DWORD kind, GUID* guid) {
    if (guid == nullptr) return E_POINTER;
    // This is the only kind answered. The id returned for it is the same one that
    // FindConnectionPoint accepts.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = eventsIid_;
    return S_OK;
}

// ---- IConnectionPointContainer --------------------------------------------------

STDMETHODIMP OleControl::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points == nullptr) return E_POINTER;
    *points = new PointEnumerator(eventPoint_.get(), 0);
    (*points)->AddRef();
    return S_OK;
}

STDMETHODIMP OleControl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (!IsEqualIID(iid, eventsIid_)) return CONNECT_E_NOCONNECTION;
    *point = eventPoint_.get();
    // The point has no count of its own, so the caller's reference is taken on the control.
    AddRef();
    return S_OK;
}

// ---- ISpecifyPropertyPages ------------------------------------------------------

STDMETHODIMP OleControl::GetPages(CAUUID* pages) {
    if (pages == nullptr) return E_POINTER;
    const auto& list = description_.propertyPages;
    pages->cElems = static_cast<ULONG>(list.size());
    // The caller frees the array with CoTaskMemFree. An empty list still asks for one element, so
    // null can only mean that memory ran out.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (list.empty() ? 1 : list.size())));
    if (pages->pElems == nullptr) {
        // Resets the count so that the caller does not read from an array that was not allocated.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < list.size(); ++i) pages->pElems[i] = list[i];
    return S_OK;
}

HRESULT OleControl::showPropertyPages(HWND parent) {
    const auto& list = description_.propertyPages;
    // A control without pages shows nothing and reports success.
    if (list.empty()) return S_OK;
    std::wstring caption = loadString(description_.typeNameString);
    // The property frame takes an array of objects, and the address of self serves as an array of
    // one. The cast through IDispatch is needed because a direct conversion to IUnknown would be
    // ambiguous.
    IUnknown* self = static_cast<IDispatch*>(this);
    // Copied because the API takes a non-const pointer while the description's list is const.
    std::vector<CLSID> pages(list);
    return OleCreatePropertyFrame(parent, 0, 0, caption.c_str(), 1, &self, static_cast<ULONG>(pages.size()),
                                  pages.data(), GetUserDefaultLCID(), 0, nullptr);
}

}  // namespace qelv::ole
