// Dialog base: a dialog made from a template resource of the module, run modally on
// the calling thread, with initialisation, OK/Cancel handling, data exchange and one
// hook for further messages.
#pragma once

#include "framework/DataExchange.h"

#include <windows.h>

namespace qelv::ole {

class Dialog {
public:
    explicit Dialog(UINT templateId, HWND parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog's own modal loop; returns the end result, or -1 when the window
    // cannot be created (no display, missing template).
    INT_PTR doModal();
    // Modeless child window (property pages); null on failure.
    HWND createChild(HWND parent);
    HWND hwnd() const { return hwnd_; }
    void endDialog(INT_PTR result);
    // Runs doDataExchange in the given direction.
    void updateData(bool saveAndValidate);

protected:
    virtual void doDataExchange(DataExchange& dx);
    // Default: data exchange into the controls; true puts the focus on the first control.
    virtual bool onInitDialog();
    virtual void onOK();
    virtual void onCancel();
    // Messages not handled above; true with result set stops the default processing.
    virtual bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);

private:
    static INT_PTR CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    HWND parent_;
    HWND hwnd_ = nullptr;
};

// Registers the common-control window classes (progress bars) once per process.
void initCommonControls();

}  // namespace qelv::ole
