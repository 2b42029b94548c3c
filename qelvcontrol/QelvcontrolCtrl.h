// The control class: the dispatch methods of _DQelvcontrol forward to the qelv library.
#pragma once

#include "framework/OleControl.h"

namespace qelv {

class CQelvcontrolCtrl : public ole::OleControl {
public:
    static constexpr const char* kRuntimeClassName = "CQelvcontrolCtrl";
    // Version of the persisted state: major in the high word, minor in the low word.
    static constexpr ULONG kVersion = (1ul << 16) | 0ul;

    CQelvcontrolCtrl();

    // Creates a control for the class factory.
    static HRESULT create(REFIID iid, void** object);

    // Dispatch methods, in identifier order (1 to 14, then the About box).
    long Vectorize();
    long Segmentation();
    long Open(const char* filename);
    long ExportSVG(const char* filename);
    void SetAbsoluteCurveFit(double value);
    void SetLowColorThreshold(short value);
    void SetHiColorThreshold(short value);
    void SetMinimumArea(short value);
    void SetRelativeCurveFit(double value);
    void SetLinearSimplify(double value);
    void Free();
    short GetStatus();
    long ExportEPS(const char* filename);
    long ExportPS(const char* filename);
    void AboutBox();

protected:
    void onDraw(HDC dc, const RECT& bounds) override;
    void doPropExchange(ole::PropExchange& px) override;
    void onResetState() override;
};

}  // namespace qelv
