// Dialog data exchange: copies values between a dialog's controls and the members of
// the dialog object, in one direction per pass.
#pragma once

#include <windows.h>

#include <string>

namespace qelv::ole {

class ProgressBar;

class DataExchange {
public:
    DataExchange(HWND dialog, bool saveAndValidate) : dialog_(dialog), save_(saveAndValidate) {}
    // True: controls into members; false: members into controls.
    bool saving() const { return save_; }
    HWND dialog() const { return dialog_; }
    HWND control(int id) const { return GetDlgItem(dialog_, id); }

private:
    HWND dialog_;
    bool save_;
};

// Binds a control object to the dialog's control window (first pass only).
void exchangeControl(DataExchange& dx, int id, ProgressBar& bar);
// The window text of a control, as a byte string in the system code page.
void exchangeText(DataExchange& dx, int id, std::string& text);

// A progress-bar control of a dialog (window class "msctls_progress32").
class ProgressBar {
public:
    HWND hwnd() const { return hwnd_; }
    void attach(HWND hwnd) { hwnd_ = hwnd; }

private:
    HWND hwnd_ = nullptr;
};

}  // namespace qelv::ole
