// The progress dialog, the About box and the property page on a virtual display: the dialog appears while
// Vectorize runs, shows the stage, closes itself when the conversion ends, and Cancel
// or Escape stops a long conversion (Vectorize and GetStatus then give -3).
// Saves a screenshot of the dialog during a conversion as progress-dialog.bmp in the
// current directory.
#include "ControlHost.h"
#include "support/ClientSite.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace qelv::test {
namespace {

constexpr char kCaption[] = "Conversion in progress";
constexpr int kLongWidth = 4800, kLongHeight = 3600;

// A picture that takes the library several seconds: blocks of 18 x 18 pixels, each of
// its own colour, with ragged left and right edges (every row shifted by up to 8
// pixels), so tens of thousands of regions (below the region limit) and long contours.
constexpr int kBlock = 18;
std::string writeBlockPicture(const char* path, int width, int height) {
    const int rowBytes = (width * 3 + 3) & ~3;
    std::vector<unsigned char> file(54 + static_cast<size_t>(rowBytes) * height, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    uint32_t seed = 12345;
    const int across = width / kBlock + 2;
    std::vector<uint32_t> colours(static_cast<size_t>(across * (height / kBlock + 1)));
    for (auto& c : colours) {
        seed = seed * 1664525u + 1013904223u;
        c = seed >> 8;
    }
    for (int y = 0; y < height; ++y) {
        unsigned char* row = file.data() + 54 + static_cast<size_t>(rowBytes) * y;
        seed = seed * 1664525u + 1013904223u;
        const int shift = static_cast<int>((seed >> 16) % 9);
        for (int x = 0; x < width; ++x) {
            uint32_t c = colours[static_cast<size_t>((y / kBlock) * across + (x + shift) / kBlock)];
            row[3 * x] = static_cast<unsigned char>(c);
            row[3 * x + 1] = static_cast<unsigned char>(c >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(c >> 16);
        }
    }
    FILE* out = fopen(path, "wb");
    if (out == nullptr) return {};
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    return path;
}

// Waits for a top-level window with the caption, up to limitMs; null when none came.
HWND waitForWindow(const char* caption, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 50) {
        if (HWND w = FindWindowA(nullptr, caption)) return w;
        Sleep(50);
    }
    return nullptr;
}

bool waitForWindowGone(const char* caption, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 50) {
        if (FindWindowA(nullptr, caption) == nullptr) return true;
        Sleep(50);
    }
    return false;
}

std::string windowText(HWND window) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// Reads the progress window's stage text into text while the window is shown; a read
// with the window hidden before or after it leaves text as it was. EndDialog hides the
// window before it is destroyed, and a read that races the destruction can give stray
// bytes under wine (seen in CI), which are no reading of the window. False once the
// window is gone.
bool readStageText(HWND dialog, std::string& text) {
    if (!IsWindow(dialog)) return false;
    if (!IsWindowVisible(dialog)) return true;
    std::string read = windowText(GetDlgItem(dialog, 205));
    if (IsWindow(dialog) && IsWindowVisible(dialog)) text = std::move(read);
    return true;
}

// Copies the window's screen area into a 24-bit BMP file.
bool saveScreenshot(HWND window, const char* path) {
    RECT r{};
    if (!GetWindowRect(window, &r)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD rowBytes = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    BITMAPFILEHEADER header{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + rowBytes * h),
                            0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    FILE* out = fopen(path, "wb");
    bool ok = out != nullptr && bits != nullptr;
    if (ok) {
        fwrite(&header, sizeof(header), 1, out);
        fwrite(&info.bmiHeader, sizeof(BITMAPINFOHEADER), 1, out);
        fwrite(bits, 1, rowBytes * h, out);
    }
    if (out != nullptr) fclose(out);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ControlModule::instance().handle(), nullptr) << "qelvcontrol.ocx did not load";
        ASSERT_EQ(ControlModule::instance().create(kControlClsid, IID_IDispatch, dispatch.out()), S_OK);
    }
    long call(DISPID id, const wchar_t* text = nullptr) {
        Variant argument, result;
        if (text != nullptr) {
            argument.v.vt = VT_BSTR;
            argument.v.bstrVal = SysAllocString(text);
        }
        EXPECT_EQ(invoke(dispatch.get(), id, text != nullptr ? &argument.v : nullptr, &result.v), S_OK);
        return result.v.vt == VT_I2 ? result.v.iVal : result.v.lVal;
    }
    void setDouble(DISPID id, double value) {
        Variant argument, result;
        argument.v.vt = VT_R8;
        argument.v.dblVal = value;
        EXPECT_EQ(invoke(dispatch.get(), id, &argument.v, &result.v), S_OK);
    }
    Ref<IDispatch> dispatch;
};

struct Observation {
    bool appeared = false;
    bool hasSystemMenu = true;
    std::string stageText;
    int stageBar = -1;
    int overallBar = -1;
};

// Watches for the dialog, waits until a poll has shown a stage, records what it shows,
// then presses Cancel (or Escape) or does nothing.
enum class Action { None, CancelButton, EscapeKey, Screenshot };

Observation watch(Action action) {
    Observation seen;
    HWND dialog = waitForWindow(kCaption, 20000);
    if (dialog == nullptr) return seen;
    seen.appeared = true;
    seen.hasSystemMenu = (GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU) != 0;
    if (action == Action::None) return seen;
    // The first poll comes a second after the window opens; allow a few. Read until a
    // stage name shows: the last text read is what the test judges.
    for (int waited = 0; waited < 10000 && readStageText(dialog, seen.stageText); waited += 100) {
        if (seen.stageText.rfind("Stage ", 0) == 0) break;
        Sleep(100);
    }
    seen.stageBar = static_cast<int>(SendMessageA(GetDlgItem(dialog, 202), PBM_GETPOS, 0, 0));
    seen.overallBar = static_cast<int>(SendMessageA(GetDlgItem(dialog, 201), PBM_GETPOS, 0, 0));
    if (action == Action::Screenshot) {
        Sleep(1200);  // one more poll so both bars have moved
        saveScreenshot(dialog, "progress-dialog.bmp");
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    } else if (action == Action::CancelButton) {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    } else {
        HWND focus = GetDlgItem(dialog, IDCANCEL);
        PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageA(focus, WM_KEYUP, VK_ESCAPE, 0);
    }
    return seen;
}

TEST_F(DialogTest, ShowsDuringASmallConversionAndClosesItself) {
    const std::string picture = narrow(programFolder()) + "rose.png";
    std::wstring wide(picture.begin(), picture.end());
    ASSERT_EQ(call(3, wide.c_str()), 70 * 46 * 3);
    Observation seen;
    std::thread watcher([&] { seen = watch(Action::None); });
    long surfaces = call(1);
    watcher.join();
    EXPECT_GT(surfaces, 0);
    EXPECT_EQ(call(12), 6);
    EXPECT_TRUE(seen.appeared) << "no window \"" << kCaption << "\"";
    EXPECT_FALSE(seen.hasSystemMenu) << "the window must have no close box";
    EXPECT_TRUE(waitForWindowGone(kCaption, 5000)) << "the dialog did not close itself after the conversion";
}

TEST_F(DialogTest, ClosesAtItsFirstPollWhenTheConversionHasNoPicture) {
    call(11);  // Free: nothing left to convert
    std::string stageText = "unset";
    bool appeared = false;
    std::thread watcher([&] {
        HWND dialog = waitForWindow(kCaption, 20000);
        appeared = dialog != nullptr;
        // Read the stage text until the window goes (it closes at the first poll).
        for (int waited = 0; dialog != nullptr && waited < 5000 && readStageText(dialog, stageText); waited += 50)
            Sleep(50);
    });
    EXPECT_EQ(call(1), -4);
    watcher.join();
    EXPECT_EQ(call(12), -4);
    EXPECT_TRUE(appeared);
    EXPECT_EQ(stageText, "") << "no stage ran, so no stage name is shown";
    EXPECT_TRUE(waitForWindowGone(kCaption, 5000));
}

struct CancelCase {
    const char* name;
    Action action;
};

class CancelTest : public DialogTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, StopsALongConversion) {
    const std::string picture = writeBlockPicture("long-conversion.bmp", kLongWidth, kLongHeight);
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(call(3, L"long-conversion.bmp"), kLongWidth * kLongHeight * 3);
    // No fitting tolerance: the curve fitting splits every contour down to its finest
    // pieces, which keeps the conversion going for several polls.
    setDouble(5, 0.0);
    setDouble(9, 0.0);
    setDouble(10, 0.0);
    Observation seen;
    std::thread watcher([&] { seen = watch(GetParam().action); });
    long result = call(1);
    watcher.join();
    ASSERT_TRUE(seen.appeared) << "no window \"" << kCaption << "\"";
    EXPECT_EQ(result, -3) << "Vectorize after " << GetParam().name;
    EXPECT_EQ(call(12), -3);
    EXPECT_EQ(seen.stageText.rfind("Stage ", 0), 0u) << "stage text \"" << seen.stageText << "\"";
    EXPECT_GE(seen.overallBar, 0);
    EXPECT_LE(seen.overallBar, 100);
    EXPECT_GE(seen.stageBar, 0);
    EXPECT_LE(seen.stageBar, 100);
    EXPECT_TRUE(waitForWindowGone(kCaption, 5000));
}

INSTANTIATE_TEST_SUITE_P(Dialog, CancelTest,
                         ::testing::Values(CancelCase{"the Cancel button", Action::CancelButton},
                                           CancelCase{"the Escape key", Action::EscapeKey},
                                           CancelCase{"a screenshot, then Cancel", Action::Screenshot}),
                         [](const auto& info) {
                             return std::string(info.param.action == Action::CancelButton ? "CancelButton"
                                                : info.param.action == Action::EscapeKey  ? "EscapeKey"
                                                                                          : "ScreenshotThenCancel");
                         });

struct TextSearch {
    std::string text;
    HWND found;
};

WINBOOL CALLBACK visibleCaptionContains(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<TextSearch*>(p);
    if (IsWindowVisible(w) && windowText(w).find(s->text) != std::string::npos) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

WINBOOL CALLBACK textEquals(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<TextSearch*>(p);
    if (windowText(w) == s->text) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// The first visible top-level window whose caption contains the text.
HWND findWindowContaining(const std::string& part) {
    TextSearch search{part, nullptr};
    EnumWindows(visibleCaptionContains, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether some window below parent shows exactly this text.
bool hasDescendantText(HWND parent, const std::string& text) {
    TextSearch search{text, nullptr};
    EnumChildWindows(parent, textEquals, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
}

TEST_F(DialogTest, PropertiesVerbShowsTheGeneralPage) {
    Ref<IOleObject> object;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
    bool framed = false, pageShown = false;
    std::thread watcher([&] {
        HWND frame = nullptr;
        for (int waited = 0; frame == nullptr && waited < 20000; waited += 100) {
            frame = findWindowContaining("Qelvcontrol Control");
            if (frame == nullptr) Sleep(100);
        }
        framed = frame != nullptr;
        if (frame == nullptr) return;
        const std::string text = "TODO: Place controls to manipulate properties of Qelvcontrol Control on this dialog.";
        for (int waited = 0; !pageShown && waited < 5000; waited += 100) {
            pageShown = hasDescendantText(frame, text);
            if (!pageShown) Sleep(100);
        }
        PostMessageA(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    HRESULT hr = object->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr);
    watcher.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(framed) << "no property frame appeared";
    EXPECT_TRUE(pageShown) << "the frame does not show the control's page";
}

// A container's site that offers in-place activation inside one window.
class InPlaceSite : public ClientSite, public IOleInPlaceSite {
public:
    explicit InPlaceSite(HWND window) : window_(window) {}
    // One object: the IUnknown of both interfaces is the client site's.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return ClientSite::QueryInterface(iid, object); }
    STDMETHODIMP_(ULONG) AddRef() override { return ClientSite::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return ClientSite::Release(); }
    // IOleInPlaceSite
    STDMETHODIMP GetWindow(HWND* w) override {
        *w = window_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override {
        ++activations;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO) override {
        *frame = nullptr;
        *doc = nullptr;
        *pos = {10, 10, 60, 40};
        *clip = *pos;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(WINBOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override {
        ++deactivations;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

    int activations = 0;
    int deactivations = 0;

protected:
    void* otherInterface(REFIID iid) override {
        if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) return static_cast<IOleInPlaceSite*>(this);
        return nullptr;
    }

private:
    HWND window_;
};

TEST_F(DialogTest, InPlaceActivationShowsAWhiteWindowInTheContainer) {
    HWND container = CreateWindowExW(0, L"STATIC", L"container", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(container, nullptr);
    Ref<IOleObject> object;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
    InPlaceSite site(container);
    ASSERT_EQ(object->SetClientSite(&site), S_OK);
    ASSERT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, container, nullptr), S_OK);
    EXPECT_EQ(site.activations, 1);
    Ref<IOleInPlaceObject> inPlace;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&window), S_OK);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), container);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 50) << "the width of the site's position rectangle";
    EXPECT_EQ(client.bottom, 30);
    const RECT moved{20, 5, 120, 45};
    ASSERT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 100);
    EXPECT_EQ(client.bottom, 40);
    // Paint it into a bitmap through the window's own painting.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC windowDc = GetDC(window);
    HDC memory = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, 100, 40);
    HGDIOBJ old = SelectObject(memory, bitmap);
    PatBlt(memory, 0, 0, 100, 40, BLACKNESS);
    SendMessageW(window, WM_PAINT, 0, 0);
    BitBlt(memory, 0, 0, 100, 40, windowDc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(memory, 50, 20) & 0xFFFFFF, 0xFFFFFFu) << "the control paints itself white";
    EXPECT_EQ(GetPixel(memory, 1, 1) & 0xFFFFFF, 0xFFFFFFu);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, windowDc);

    ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(site.deactivations, 1);
    EXPECT_EQ(object->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(site.references, 1);
    DestroyWindow(container);
}

TEST_F(DialogTest, AboutBoxShowsDialogOneAndClosesWithOK) {
    std::string caption, text;
    bool hasOk = false;
    std::thread watcher([&] {
        HWND about = waitForWindow("About Qelvcontrol Control", 20000);
        if (about == nullptr) return;
        caption = windowText(about);
        HWND ok = GetDlgItem(about, IDOK);
        hasOk = ok != nullptr && windowText(ok) == "OK";
        // The static texts: find the version line among the children.
        for (HWND child = GetWindow(about, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            std::string t = windowText(child);
            if (t.find("Version") != std::string::npos) text = t;
        }
        PostMessageA(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    call(DISPID_ABOUTBOX);
    watcher.join();
    EXPECT_EQ(caption, "About Qelvcontrol Control");
    EXPECT_TRUE(hasOk);
    EXPECT_EQ(text, "Qelvcontrol Control, Version 1.0");
}

}  // namespace
}  // namespace qelv::test
