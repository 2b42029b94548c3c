// The module object of qelvcontrol.ocx.
#pragma once

#include "framework/ControlModule.h"

namespace qelv {

class CQelvcontrolApp : public ole::ControlModule {
protected:
    bool initInstance() override;
    int exitInstance() override;
};

}  // namespace qelv
