// The "Conversion in progress" window shown while Vectorize runs: stage name, stage
// bar, overall bar and a Cancel button, polled once a second on a thread of its own.
#pragma once

#include "framework/Dialog.h"

#include <string>

namespace qelv {

class CProgressDialog : public ole::Dialog {
public:
    explicit CProgressDialog(HWND parent = nullptr);

    ole::ProgressBar stageBar;    // control 202
    ole::ProgressBar overallBar;  // control 201
    std::string stageText;        // text of control 205

protected:
    void doDataExchange(ole::DataExchange& dx) override;
    bool onInitDialog() override;
    void onCancel() override;
    bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    void onTimer();
};

// Thread procedure started by Vectorize; parameter is the control (unused).
UINT progressThreadProc(LPVOID parameter);

}  // namespace qelv
