// Property-page base: a COM object that shows a child dialog from a template resource
// inside a container's property frame, with data exchange between the page and the
// objects it edits.
#pragma once

#include "framework/Dialog.h"

#include <windows.h>
#include <ocidl.h>

#include <vector>

namespace qelv::ole {

class PropertyPage : public IPropertyPage, protected Dialog {
public:
    PropertyPage(UINT templateId, UINT captionString);
    ~PropertyPage() override;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, WINBOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

protected:
    // The final step of a page's data exchange: carries edited values over to the
    // objects when saving. A page without properties has nothing to carry.
    void dataExchangePostProcessing(DataExchange& dx);

private:
    UINT templateId_;
    UINT captionString_;
    volatile LONG references_ = 0;
    IPropertyPageSite* site_ = nullptr;
    std::vector<IUnknown*> objects_;
    bool dirty_ = false;
};

}  // namespace qelv::ole
