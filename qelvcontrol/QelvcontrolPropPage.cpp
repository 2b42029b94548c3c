/*
 * Supplies the property page as a COM class with a factory of its own. PropPageFactory links the
 * page's class identifier to create and writes or removes its registry entries, while the dialog
 * template and caption come from resources named in the constructor. The page moves no values, so
 * its data exchange does only the closing step.
 */
#include "QelvcontrolPropPage.h"

#include "Guids.h"
#include "framework/ControlModule.h"
#include "framework/ObjectFactory.h"
#include "framework/Registration.h"
#include "resource.h"

#include <new>

namespace qelv {
namespace {

constexpr wchar_t kProgId[] = L"QELVCONTROL.QelvcontrolPropPage.1";

class PropPageFactory : public ole::ObjectFactory {
public:
    PropPageFactory() : ObjectFactory(kQelvcontrolPropPageClsid, &CQelvcontrolPropPage::create) {}
    bool updateRegistry(bool registering) override {
        // Removed by its identifier alone: the ProgID key goes with the one named there.
        if (!registering) return ole::unregisterClass(kQelvcontrolPropPageClsid, nullptr);
        return ole::registerPropertyPageClass(ole::moduleInstance(), kQelvcontrolPropPageClsid, IDS_QELVCONTROL_PPG,
                                              kProgId, ole::ThreadingModel::Apartment);
    }
};

// Built at module load, which passes the identifier and create to ObjectFactory.
PropPageFactory propPageFactory;

}  // namespace

CQelvcontrolPropPage::CQelvcontrolPropPage() : PropertyPage(IDD_PROPPAGE_QELVCONTROL, IDS_QELVCONTROL_PPG_CAPTION) {}

HRESULT CQelvcontrolPropPage::create(REFIID iid, void** object) {
    auto* page = new (std::nothrow) CQelvcontrolPropPage;
    if (page == nullptr) return E_OUTOFMEMORY;
    // Holds the page during the query: success leaves the caller's reference after Release,
    // failure leaves none.
    page->AddRef();
    HRESULT hr = page->QueryInterface(iid, object);
    page->Release();
    return hr;
}

// With no fields to transfer, only the framework's post-processing remains to be run.
void CQelvcontrolPropPage::doDataExchange(ole::DataExchange& dx) { dataExchangePostProcessing(dx); }

}  // namespace qelv
