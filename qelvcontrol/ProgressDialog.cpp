/*
 * Runs the progress window and keeps it in step with the library by polling. progressThreadProc
 * holds the dialog on its own thread's stack, and a one-second timer drives onTimer, which copies
 * the library's progress and status into the bars and the text. Cancel carries control the other
 * way, into the library, and a finished or negative status closes the window.
 */
#include "ProgressDialog.h"

#include "resource.h"

#include <qelv.h>

namespace qelv {
namespace {
constexpr UINT kSetPosition = 1026;  // the progress bar's set-position message
constexpr UINT_PTR kPollTimer = 0;
constexpr UINT kPollPeriodMs = 1000;

void setPosition(const ole::ProgressBar& bar, int position) {
    SendMessageA(bar.hwnd(), kSetPosition, static_cast<WPARAM>(position), 0);
}
}  // namespace

CProgressDialog::CProgressDialog(HWND parent) : Dialog(IDD_PROGRESS, parent) {}

void CProgressDialog::doDataExchange(ole::DataExchange& dx) {
    Dialog::doDataExchange(dx);
    ole::exchangeControl(dx, IDC_STAGE_PROGRESS, stageBar);
    ole::exchangeControl(dx, IDC_OVERALL_PROGRESS, overallBar);
    ole::exchangeText(dx, IDC_STAGE_TEXT, stageText);
}

bool CProgressDialog::onInitDialog() {
    // Must come first: its data exchange binds the bars to their windows, and until then
    // overallBar.hwnd() is null.
    Dialog::onInitDialog();
    setPosition(overallBar, 0);
    SetTimer(hwnd(), kPollTimer, kPollPeriodMs, nullptr);
    return true;
}

void CProgressDialog::onCancel() {
    QELV_Cancel();
    Dialog::onCancel();
}

bool CProgressDialog::onMessage(UINT message, WPARAM, LPARAM, INT_PTR&) {
    if (message == WM_TIMER) onTimer();
    // Not consumed: the timer message goes on to the default processing.
    return false;
}

void CProgressDialog::onTimer() {
    setPosition(overallBar, QELV_GetGlobalProgress());
    // A reading of 0.5 sets the bar to 50; the cast cuts off decimals.
    setPosition(stageBar, static_cast<int>(QELV_GetProgress() * 100.0f));
    // Finished or failed: the window closes when this handler returns.
    if (QELV_GetStatus() == QELV_STATUS_FINISHED || QELV_GetStatus() < 0) endDialog(0);
    // Reads the shown text back first, so a status outside the four stages leaves stageText, and
    // with it the window, unchanged.
    updateData(true);
    switch (QELV_GetStatus()) {
        case QELV_STATUS_SEGMENTATION: stageText = "Stage 1/4 : Segmentation"; break;
        case QELV_STATUS_SIMPLIFYING: stageText = "Stage 2/4 : Simplifying"; break;
        case QELV_STATUS_CONTOURS: stageText = "Stage 3/4 : Contour extraction"; break;
        case QELV_STATUS_FITTING: stageText = "Stage 4/4 : Curve fitting"; break;
        default: break;
    }
    updateData(false);
}

UINT progressThreadProc(LPVOID) {
    CProgressDialog dialog(nullptr);
    dialog.doModal();
    return 0;
}

}  // namespace qelv
