#include "framework/PropertyPage.h"

#include "framework/ControlModule.h"

#include <string>

namespace qelv::ole {
namespace {

// Size of a dialog template in pixels: dialog units scaled by the average character
// size of the template's font (4 horizontal and 8 vertical units per character).
SIZE templateSizeInPixels(UINT templateId) {
    SIZE size{0, 0};
    HRSRC found = FindResourceW(moduleInstance(), MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5) /*RT_DIALOG*/);
    HGLOBAL loaded = found != nullptr ? LoadResource(moduleInstance(), found) : nullptr;
    const auto* words = loaded != nullptr ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (words == nullptr) return size;
    short cx = 0, cy = 0;
    if (words[0] == 1 && words[1] == 0xFFFF) {
        // Extended template: dlgVer, signature, helpID(2), exStyle(2), style(2), cDlgItems, x, y, cx, cy.
        cx = static_cast<short>(words[11]);
        cy = static_cast<short>(words[12]);
    } else {
        // Plain template: style(2), exStyle(2), cdit, x, y, cx, cy.
        cx = static_cast<short>(words[7]);
        cy = static_cast<short>(words[8]);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Sans Serif");
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SIZE letters{};
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    int baseX = (letters.cx / 26 + 1) / 2;
    int baseY = metrics.tmHeight;
    size.cx = MulDiv(cx, baseX, 4);
    size.cy = MulDiv(cy, baseY, 8);
    return size;
}

}  // namespace

PropertyPage::PropertyPage(UINT templateId, UINT captionString)
    : Dialog(templateId), templateId_(templateId), captionString_(captionString) {
    if (ControlModule* m = ControlModule::current()) m->lock();
}

PropertyPage::~PropertyPage() {
    for (IUnknown* object : objects_) object->Release();
    if (site_ != nullptr) site_->Release();
    if (ControlModule* m = ControlModule::current()) m->unlock();
}

STDMETHODIMP PropertyPage::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPage)) {
        *object = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PropertyPage::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

STDMETHODIMP_(ULONG) PropertyPage::Release() {
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP PropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    return S_OK;
}

STDMETHODIMP PropertyPage::Activate(HWND parent, LPCRECT rect, WINBOOL) {
    if (hwnd() != nullptr) return E_UNEXPECTED;
    HWND page = createChild(parent);
    if (page == nullptr) return E_FAIL;
    if (rect != nullptr) MoveWindow(page, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, FALSE);
    return S_OK;
}

STDMETHODIMP PropertyPage::Deactivate() {
    if (hwnd() != nullptr) DestroyWindow(hwnd());
    return S_OK;
}

STDMETHODIMP PropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (info == nullptr) return E_POINTER;
    wchar_t text[256] = {};
    int n = LoadStringW(moduleInstance(), captionString_, text, 256);
    std::wstring title(text, n > 0 ? static_cast<size_t>(n) : 0);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    memcpy(copy, title.c_str(), (title.size() + 1) * sizeof(wchar_t));
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = copy;
    info->size = templateSizeInPixels(templateId_);
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP PropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count > 0 && objects == nullptr) return E_POINTER;
    for (IUnknown* object : objects_) object->Release();
    objects_.clear();
    for (ULONG i = 0; i < count; ++i) {
        if (objects[i] == nullptr) continue;
        objects[i]->AddRef();
        objects_.push_back(objects[i]);
    }
    return S_OK;
}

STDMETHODIMP PropertyPage::Show(UINT command) {
    if (hwnd() == nullptr) return E_UNEXPECTED;
    ShowWindow(hwnd(), static_cast<int>(command));
    return S_OK;
}

STDMETHODIMP PropertyPage::Move(LPCRECT rect) {
    if (rect == nullptr) return E_POINTER;
    if (hwnd() == nullptr) return E_UNEXPECTED;
    MoveWindow(hwnd(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP PropertyPage::IsPageDirty() { return dirty_ ? S_OK : S_FALSE; }

STDMETHODIMP PropertyPage::Apply() {
    if (hwnd() != nullptr) updateData(true);
    dirty_ = false;
    return S_OK;
}

STDMETHODIMP PropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP PropertyPage::TranslateAccelerator(MSG* message) {
    if (message == nullptr) return E_POINTER;
    return hwnd() != nullptr && IsDialogMessageW(hwnd(), message) ? S_OK : S_FALSE;
}

void PropertyPage::dataExchangePostProcessing(DataExchange&) {
    // Pages with properties would write them to objects_ here when saving.
}

}  // namespace qelv::ole
