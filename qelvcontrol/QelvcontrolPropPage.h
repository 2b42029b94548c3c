// The control's one property page, "General": the control has nothing to edit.
#pragma once

#include "framework/PropertyPage.h"

namespace qelv {

class CQelvcontrolPropPage : public ole::PropertyPage {
public:
    static constexpr const char* kRuntimeClassName = "CQelvcontrolPropPage";

    CQelvcontrolPropPage();
    static HRESULT create(REFIID iid, void** object);

protected:
    void doDataExchange(ole::DataExchange& dx) override;
};

}  // namespace qelv
