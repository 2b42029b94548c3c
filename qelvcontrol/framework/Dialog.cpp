/*
 * Connects Windows dialog messages to the virtual methods of a Dialog object. doModal and
 * createChild pass the object as the creation parameter; dialogProc stores it with the window at
 * WM_INITDIALOG and looks it up for later messages. Button clicks go to onOK and onCancel, other
 * messages to onMessage, and WM_NCDESTROY breaks the link again.
 */
#include "framework/Dialog.h"

#include "framework/ControlModule.h"

#include <commctrl.h>

namespace qelv::ole {

void initCommonControls() {
    // A local static is initialised once even when dialogs open on several threads.
    static const bool done = [] {
        INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&init) != FALSE;
    }();
    (void)done;
}

Dialog::Dialog(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() {
    // Matters for createChild windows; after doModal the handle is already null.
    if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

INT_PTR Dialog::doModal() {
    initCommonControls();
    INT_PTR result = DialogBoxParamW(moduleInstance(), MAKEINTRESOURCEW(templateId_), parent_, dialogProc,
                                     reinterpret_cast<LPARAM>(this));
    hwnd_ = nullptr;
    return result;
}

HWND Dialog::createChild(HWND parent) {
    initCommonControls();
    return CreateDialogParamW(moduleInstance(), MAKEINTRESOURCEW(templateId_), parent, dialogProc,
                              reinterpret_cast<LPARAM>(this));
}

void Dialog::endDialog(INT_PTR result) {
    if (hwnd_ != nullptr) EndDialog(hwnd_, result);
}

void Dialog::updateData(bool saveAndValidate) {
    DataExchange dx(hwnd_, saveAndValidate);
    doDataExchange(dx);
}

void Dialog::doDataExchange(DataExchange&) {}

bool Dialog::onInitDialog() {
    updateData(false);
    return true;
}

void Dialog::onOK() {
    // Members are filled while the controls still exist, so callers can read them after doModal
    // returns.
    updateData(true);
    endDialog(IDOK);
}

void Dialog::onCancel() { endDialog(IDCANCEL); }

bool Dialog::onMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }

INT_PTR CALLBACK Dialog::dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Dialog*>(lParam);
        // Stored before onInitDialog, so that messages sent while it runs already find the object.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
        return self->onInitDialog() ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is stored
    // yet.
    if (self == nullptr) return FALSE;
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        // Escape and the close command arrive as IDCANCEL, Enter as IDOK.
        switch (LOWORD(wParam)) {
            case IDOK: self->onOK(); return TRUE;
            case IDCANCEL: self->onCancel(); return TRUE;
            default: break;
        }
    }
    if (message == WM_NCDESTROY) {
        // Clears both directions of the link, so the destructor does not destroy the window a
        // second time.
        self->hwnd_ = nullptr;
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        return FALSE;
    }
    INT_PTR result = 0;
    if (self->onMessage(message, wParam, lParam, result)) {
        // A dialog procedure's return value only says whether the message was handled; the actual
        // result travels through DWLP_MSGRESULT.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    return FALSE;
}

}  // namespace qelv::ole
