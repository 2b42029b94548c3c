/*
 * Moves values between dialog controls and members, in the direction the DataExchange object
 * carries. Binding a bar ignores that direction and happens once, while its handle is still null.
 */
#include "framework/DataExchange.h"

namespace qelv::ole {

void exchangeControl(DataExchange& dx, int id, ProgressBar& bar) {
    if (bar.hwnd() == nullptr) bar.attach(dx.control(id));
}

void exchangeText(DataExchange& dx, int id, std::string& text) {
    HWND control = dx.control(id);
    if (control == nullptr) return;
    if (dx.saving()) {
        int length = GetWindowTextLengthA(control);
        // One extra byte holds the NUL: a text of 5 needs 6, and the resize below drops it again.
        std::string value(static_cast<size_t>(length) + 1, '\0');
        int copied = GetWindowTextA(control, value.data(), length + 1);
        value.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
        text = value;
    } else {
        SetWindowTextA(control, text.c_str());
    }
}

}  // namespace qelv::ole
