// The control as an ActiveX container and an automation client see it: class factory,
// dispatch by DISPID, siting, drawing, persistence, type information, connection point,
// property page and module resources. Runs under wine without a display.
#include "ControlHost.h"
#include "support/ClientSite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qelv::test {
namespace {

// Each TEST_F gets a fresh fixture and so a new control, while the module behind it is shared by
// the whole process. The members are destroyed in reverse order, so the dispatch pointer goes
// before the control it was queried from.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes the framework skip the test body, which is why the tests
        // below use control and dispatch without checking them for null.
        ASSERT_NE(ControlModule::instance().handle(), nullptr) << "qelvcontrol.ocx did not load";
        ASSERT_EQ(ControlModule::instance().create(kControlClsid, IID_IUnknown, control.out()), S_OK);
        ASSERT_EQ(control->QueryInterface(IID_IDispatch, dispatch.outVoid()), S_OK);
    }
    Ref<IUnknown> control;
    Ref<IDispatch> dispatch;
};

// Walks one object through its life and watches the module's unload answer: S_FALSE while the
// object lives, S_OK after the object and the factory are both released. The order of the resets
// and the checks is the test.
TEST(ClassFactoryTest, CreatesControlsAndRefusesWhatItDoesNotServe) {
    ControlModule& module = ControlModule::instance();
    ASSERT_NE(module.handle(), nullptr);
    Ref<IClassFactory> factory;
    ASSERT_EQ(module.classObject(kControlClsid, factory.out()), S_OK);
    Ref<IUnknown> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOleObject, object.outVoid()), S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "a live control must keep the module loaded";
    Ref<IUnknown> aggregated;
    // IUnknown is the interface COM lets an outer object ask for when it aggregates, so the
    // refusal can come only from the lack of aggregation support and not from a bad interface id.
    EXPECT_EQ(factory->CreateInstance(object.get(), IID_IUnknown, aggregated.outVoid()), CLASS_E_NOAGGREGATION);
    Ref<IUnknown> wrong;
    // A creation that fails on the interface must not leave a counted object behind, or the S_OK
    // from canUnloadNow below would turn into S_FALSE.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, wrong.outVoid()), E_NOINTERFACE);
    // Both pointers must be let go before the next check. A reference still held here, or an
    // object leaked earlier in the process, would keep the module in use.
    object.reset();
    factory.reset();
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    Ref<IClassFactory> none;
    // The type library's own GUID is used as a valid identifier that names no class.
    EXPECT_EQ(module.classObject(kLibId, none.out()), CLASS_E_CLASSNOTAVAILABLE);
    Ref<IClassFactory> page;
    EXPECT_EQ(module.classObject(kPageClsid, page.out()), S_OK);
}

// One row per dispatch method. The parameter name is looked up together with the method name, so a
// row ties both to the DISPID.
struct MethodCase {
    const wchar_t* name;
    DISPID id;
    const wchar_t* parameter;  // null: no parameter
};
// The identifiers run from 1 to 14 without a gap, plus -552, the standard DISPID of an About box.
// Scripts and hosts may bind by number, so a method must keep its identifier. kFunctions below
// repeats the same rows with their types.
const MethodCase kMethods[] = {
    {L"Vectorize", 1, nullptr},         {L"Segmentation", 2, nullptr},       {L"Open", 3, L"filename"},
    {L"ExportSVG", 4, L"filename"},     {L"SetAbsoluteCurveFit", 5, L"value"}, {L"SetLowColorThreshold", 6, L"value"},
    {L"SetHiColorThreshold", 7, L"value"}, {L"SetMinimumArea", 8, L"value"}, {L"SetRelativeCurveFit", 9, L"value"},
    {L"SetLinearSimplify", 10, L"value"}, {L"Free", 11, nullptr},           {L"GetStatus", 12, nullptr},
    {L"ExportEPS", 13, L"filename"},     {L"ExportPS", 14, L"filename"},    {L"AboutBox", -552, nullptr},
};

TEST_F(ContainerTest, NamesGiveTheirDispatchIdentifiersInAnyCase) {
    for (const MethodCase& m : kMethods) {
        SCOPED_TRACE(narrow(m.name));
        std::wstring lower(m.name);
        for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
        // The loop copies each spelling into its own string because GetIDsOfNames takes non-const
        // pointers, and name.data() gives it writable storage.
        for (std::wstring name : {std::wstring(m.name), lower}) {
            // For a method without parameters the second name is "value", which is a real
            // parameter name of other methods. The lookup must therefore judge it against the
            // method in names[0] and not against the whole interface.
            LPOLESTR names[2] = {name.data(), const_cast<LPOLESTR>(m.parameter != nullptr ? m.parameter : L"value")};
            DISPID ids[2] = {0, 0};
            // The first name is the member and those after it are its parameters, whose
            // identifiers are zero-based positions. Open with "filename" gives ids {3, 0}.
            HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids);
            EXPECT_EQ(ids[0], m.id);
            if (m.parameter != nullptr) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(ids[1], 0);
            } else {
                // One unknown name makes the whole call report an error, yet the method's own
                // identifier is still filled in, which is why ids[0] is checked for both kinds of
                // method.
                EXPECT_EQ(hr, DISP_E_UNKNOWNNAME) << "a method without parameters has no parameter names";
                EXPECT_EQ(ids[1], DISPID_UNKNOWN);
            }
        }
    }
    LPOLESTR unknown[1] = {const_cast<LPOLESTR>(L"Convert")};
    // Starts at 0 so that DISPID_UNKNOWN, which is -1, can only have been written by the call.
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

// The steps depend on each other through the status: it reads 0 at first, -4 after the refused
// exports and 1 after the failed opens. A step that runs a conversion or an export earlier would
// break the first reading.
TEST_F(ContainerTest, InvokeByIdentifierConvertsArgumentsAndResults) {
    Variant result;
    // Segmentation: 32-bit 0, nothing done.
    ASSERT_EQ(invoke(dispatch.get(), 2, nullptr, &result.v), S_OK);
    // The type tag is checked before the value, because lVal is a union member and means something
    // only when vt is VT_I4.
    EXPECT_EQ(result.v.vt, VT_I4);
    EXPECT_EQ(result.v.lVal, 0);
    // GetStatus: a 16-bit result; nothing has run in this process.
    Variant status;
    // Script engines often pass both flags, since a call without arguments can look the same as
    // reading a property. The method must accept the pair although the control has no properties.
    ASSERT_EQ(invoke(dispatch.get(), 12, nullptr, &status.v, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(status.v.vt, VT_I2);
    EXPECT_EQ(status.v.iVal, 0);
    // Exports before any conversion: -4, whatever the argument's own type.
    for (DISPID id : {4, 13, 14}) {
        SCOPED_TRACE(id);
        Variant name, out;
        name.v.vt = VT_I4;
        name.v.lVal = 7;  // a number where a file name is declared: the host's "7"
        // S_OK with -4 in the result shows that the number was turned into a string and the export
        // itself answered. A failed conversion would show in the HRESULT instead.
        ASSERT_EQ(invoke(dispatch.get(), id, &name.v, &out.v), S_OK);
        EXPECT_EQ(out.v.vt, VT_I4);
        EXPECT_EQ(out.v.lVal, -4);
    }
    Variant after;
    ASSERT_EQ(invoke(dispatch.get(), 12, nullptr, &after.v), S_OK);
    // After a refused export GetStatus gives the same -4, now as a 16-bit value.
    EXPECT_EQ(after.v.iVal, -4);
    // Open of a missing file, the name passed by reference as a script engine may.
    BSTR missing = SysAllocString(L"no such picture.png");
    Variant byRef, opened;
    // With VT_BYREF the variant holds the address of the BSTR variable, so "missing" has to stay
    // alive and unchanged until the call returns.
    byRef.v.vt = VT_BSTR | VT_BYREF;
    byRef.v.pbstrVal = &missing;
    ASSERT_EQ(invoke(dispatch.get(), 3, &byRef.v, &opened.v), S_OK);
    EXPECT_EQ(opened.v.lVal, -1);
    byRef.v.vt = VT_EMPTY;  // the string belongs to this test
    SysFreeString(missing);
    // Characters outside the system code page reach the library as that code page's
    // replacement: still a missing file, not a failure of the call.
    Variant foreign, refused, statusAfter;
    foreign.v.vt = VT_BSTR;
    // The accented letter exists in Western code pages such as 1252, while the two ideographs do
    // not, so on such a system one name mixes characters that convert with characters that are
    // replaced.
    foreign.v.bstrVal = SysAllocString(L"caf\u00e9 \u4e2d\u6587.png");
    ASSERT_EQ(invoke(dispatch.get(), 3, &foreign.v, &refused.v), S_OK);
    EXPECT_EQ(refused.v.lVal, -1);
    ASSERT_EQ(invoke(dispatch.get(), 12, nullptr, &statusAfter.v), S_OK);
    // The status after a failed Open is 1 although Open itself returned -1. Unlike the exports,
    // the two numbers differ, so neither can stand in for the other.
    EXPECT_EQ(statusAfter.v.iVal, 1);
}

TEST_F(ContainerTest, SettersTakeNumbersAndTextsAndRefuseTheRest) {
    // A row uses either text or number, as its type says: text for VT_BSTR, number for the numeric
    // types, which the loop casts to the width of the union member.
    struct Case {
        const char* name;
        DISPID id;
        VARTYPE type;
        const wchar_t* text;
        double number;
        HRESULT expected;
    };
    // Identifiers 6, 7 and 8 take a 16-bit integer, and 5, 9 and 10 take a double. 70000 lies
    // above the 16-bit maximum of 32767 and must give an overflow error, not a truncated value;
    // "many" is no number at all and gives a type mismatch.
    const Case cases[] = {
        {"16-bit from a text", 6, VT_BSTR, L"30", 0, S_OK},
        {"16-bit from a double", 7, VT_R8, nullptr, 150.0, S_OK},
        {"16-bit from a 32-bit", 8, VT_I4, nullptr, 10, S_OK},
        {"double from a text", 9, VT_BSTR, L"0.25", 0, S_OK},
        {"double from a 16-bit", 5, VT_I2, nullptr, 0, S_OK},
        {"double from a 32-bit", 10, VT_I4, nullptr, 1, S_OK},
        {"16-bit overflow", 6, VT_I4, nullptr, 70000, DISP_E_OVERFLOW},
        {"16-bit from no number", 7, VT_BSTR, L"many", 0, DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant argument;
        argument.v.vt = c.type;
        // Exactly one of these four lines runs for a row, filling the union member that matches
        // vt. SysAllocString is needed because a BSTR carries its length in front of the text,
        // which a plain wide literal lacks.
        if (c.type == VT_BSTR) argument.v.bstrVal = SysAllocString(c.text);
        if (c.type == VT_R8) argument.v.dblVal = c.number;
        if (c.type == VT_I4) argument.v.lVal = static_cast<LONG>(c.number);
        if (c.type == VT_I2) argument.v.iVal = static_cast<SHORT>(c.number);
        Variant result;
        EXPECT_EQ(invoke(dispatch.get(), c.id, &argument.v, &result.v), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(result.v.vt, VT_EMPTY) << "setters return nothing";
        }
    }
}

// Covers the edges of the dispatch table: 15 is one past the last method, 0 is the identifier of a
// default member, and the argument count is tried once too low (Open) and once too high
// (Segmentation).
TEST_F(ContainerTest, InvokeRefusesUnknownIdentifiersAndWrongCalls) {
    Variant result, argument;
    EXPECT_EQ(invoke(dispatch.get(), 15, nullptr, &result.v), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(dispatch.get(), 0, nullptr, &result.v), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(dispatch.get(), 3, nullptr, &result.v), DISP_E_BADPARAMCOUNT);
    argument.v.vt = VT_I4;
    argument.v.lVal = 1;
    EXPECT_EQ(invoke(dispatch.get(), 2, &argument.v, &result.v), DISP_E_BADPARAMCOUNT);
    // Identifier 6 exists as a method, so this refusal depends on the call flag and not on the
    // number.
    EXPECT_EQ(invoke(dispatch.get(), 6, &argument.v, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND)
        << "the control has no properties";
    // Invoke is called directly here to set its second argument, which COM reserves and requires
    // to be IID_NULL. Even the control's own dispatch interface id must be refused there.
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(2, kDispatchIid, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v, nullptr,
                               nullptr),
              DISP_E_UNKNOWNINTERFACE);
}


TEST_F(ContainerTest, SitedControlReportsItsStatusAndKeepsItsSite) {
    Ref<IOleObject> object;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
    // The site lives on the stack, so the control must give up its reference before the test ends.
    // SetClientSite(nullptr) below does that, and the count then has to be back at 1.
    ClientSite site;
    ASSERT_EQ(object->SetClientSite(&site), S_OK);
    EXPECT_GT(site.references, 1) << "the control keeps its site";
    Ref<IOleClientSite> back;
    ASSERT_EQ(object->GetClientSite(back.out()), S_OK);
    EXPECT_EQ(back.get(), &site);
    // GetClientSite handed out a counted reference. It is dropped here so that the final count of
    // 1 measures the control's reference alone.
    back.reset();
    DWORD misc = 0;
    ASSERT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    // Compares the whole flag word, so one status flag added or dropped is enough to fail.
    EXPECT_EQ(misc, 0x20591u);
    CLSID clsid{};
    ASSERT_EQ(object->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kControlClsid));
    LPOLESTR type = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
    EXPECT_STREQ(type, L"Qelvcontrol Control");
    // The string was allocated for the caller by GetUserType, and COM's task allocator is the one
    // that must free it.
    CoTaskMemFree(type);
    // Extents are in HIMETRIC units of 0.01 mm, so this asks for 30 by 15 mm. The values must come
    // back exactly, without a rounding trip through pixels.
    SIZEL size{3000, 1500};
    ASSERT_EQ(object->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    SIZEL got{};
    ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &got), S_OK);
    EXPECT_EQ(got.cx, 3000);
    EXPECT_EQ(got.cy, 1500);
    Ref<IOleControl> oleControl;
    ASSERT_EQ(control->QueryInterface(IID_IOleControl, oleControl.outVoid()), S_OK);
    CONTROLINFO info{};
    // The size field tells the control which version of the structure it may fill, so it has to be
    // set before the call.
    info.cb = sizeof(info);
    EXPECT_EQ(oleControl->GetControlInfo(&info), S_OK);
    EXPECT_EQ(info.cAccel, 0);
    EXPECT_EQ(object->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(site.references, 1) << "the old site is released";
    EXPECT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
}

// Fills a bitmap with a known colour, lets the control draw into part of it, and then checks every
// pixel: white inside the bounds, unchanged outside. This catches drawing that starts at the
// origin or spills over an edge.
TEST_F(ContainerTest, DrawsAWhiteRectangleIntoAMemoryDeviceContext) {
    Ref<IViewObject2> view;
    ASSERT_EQ(control->QueryInterface(IID_IViewObject2, view.outVoid()), S_OK);
    constexpr int kWidth = 40, kHeight = 24;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A device context made from null is compatible with the screen but needs no window, and the
    // section bitmap gives the test a direct pointer to the pixels.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    // The previous bitmap is kept because a bitmap cannot be deleted while it is selected into a
    // device context. The clean-up at the end puts it back first.
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto* pixels = static_cast<DWORD*>(bits);
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = 0x00123456;  // a colour that is not white
    // The rectangle is off the origin and has a different margin on each side, so swapped or
    // ignored coordinates show up. It is 30 - 5 = 25 wide and 20 - 4 = 16 high.
    const RECTL bounds{5, 4, 30, 20};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    // GDI may queue drawing calls. The pixels are read through memory and not through GDI, so the
    // queue has to be flushed first.
    GdiFlush();
    int white = 0, untouched = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Right and bottom are exclusive: x runs from 5 to 29 and y from 4 to 19.
            bool inside = x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom;
            // In a 32-bit BI_RGB bitmap the top byte is unused and drawing may leave anything in
            // it, so it is masked off before the comparison.
            DWORD p = pixels[y * kWidth + x] & 0x00FFFFFF;
            if (inside) {
                EXPECT_EQ(p, 0x00FFFFFFu) << "pixel " << x << "," << y << " inside the bounds";
                white += p == 0x00FFFFFF;
            } else {
                EXPECT_EQ(p, 0x00123456u) << "pixel " << x << "," << y << " outside the bounds";
                untouched += p == 0x00123456;
            }
        }
    }
    // 25 * 16 gives 400 white pixels, and 40 * 24 - 400 leaves 560 untouched ones. The totals also
    // confirm that the loops visited the whole bitmap.
    EXPECT_EQ(white, 25 * 16);
    EXPECT_EQ(untouched, kWidth * kHeight - 25 * 16);
    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), DV_E_DVASPECT);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// Bytes of a stream written by the control.
std::vector<unsigned char> streamBytes(IStream* stream) {
    // STATFLAG_NONAME asks for no name, so there is no string in the result to free.
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<unsigned char> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    // Saving leaves the stream position behind the last byte written, so it has to go back to the
    // start before reading.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    // Rewinds once more for the caller: the round-trip test passes this same stream to Load, which
    // reads from the current position.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return bytes;
}

// The 4-byte value stored after the UTF-16 name in the persisted bytes, or -1.
long long storedValue(const std::vector<unsigned char>& bytes, const std::wstring& name) {
    const size_t n = name.size() * sizeof(wchar_t);
    // Tries every byte offset, since the name need not start on an even one. The bound leaves room
    // for the name and the value: "_Version" takes 16 bytes, so the last start tried is size - 20.
    // Shorter input skips the loop and gives -1.
    for (size_t i = 0; i + n + 4 <= bytes.size(); ++i) {
        if (memcmp(bytes.data() + i, name.data(), n) == 0) {
            ULONG value = 0;
            // Copied with memcpy because the value may sit at an unaligned address.
            memcpy(&value, bytes.data() + i + n, 4);
            // The unsigned value is widened to long long, so a stored 0xFFFFFFFF comes back as
            // 4294967295 and is not mistaken for the -1 of a name that was not found.
            return value;
        }
    }
    return -1;
}

TEST_F(ContainerTest, PersistedStateRoundTripsWithItsVersionNumber) {
    Ref<IPersistStreamInit> persist;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.outVoid()), S_OK);
    // A new control has to be initialised by InitNew or by Load before it is used. This one takes
    // the first way and the second control below takes the other.
    ASSERT_EQ(persist->InitNew(), S_OK);
    Ref<IOleObject> object;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
    SIZEL size{1234, 567};
    ASSERT_EQ(object->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    // Here S_OK means dirty and S_FALSE means clean, so SUCCEEDED would accept both answers and
    // the exact codes must be compared.
    EXPECT_EQ(persist->IsDirty(), S_OK);

    Ref<IStream> stream;
    // TRUE hands the memory block to the stream, which frees it on its last release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()), S_OK);
    // The second argument asks the control to clear its dirty flag after writing, which the next
    // line checks.
    ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    std::vector<unsigned char> bytes = streamBytes(stream.get());
    ULARGE_INTEGER max{};
    ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
    // The interface asks for an upper bound, but the test holds the control to the exact number of
    // bytes written.
    EXPECT_EQ(max.QuadPart, bytes.size());
    EXPECT_EQ(storedValue(bytes, L"_Version"), 0x00010000) << "version 1.0: major in the high word";
    EXPECT_EQ(storedValue(bytes, L"_ExtentX"), 1234);

    // Loading into a second control shows that the state travelled through the stream; the first
    // would report the right extent anyway.
    Ref<IUnknown> second;
    ASSERT_EQ(ControlModule::instance().create(kControlClsid, IID_IUnknown, second.out()), S_OK);
    Ref<IPersistStreamInit> secondPersist;
    ASSERT_EQ(second->QueryInterface(IID_IPersistStreamInit, secondPersist.outVoid()), S_OK);
    ASSERT_EQ(secondPersist->Load(stream.get()), S_OK);
    Ref<IOleObject> secondObject;
    ASSERT_EQ(second->QueryInterface(IID_IOleObject, secondObject.outVoid()), S_OK);
    SIZEL loaded{};
    ASSERT_EQ(secondObject->GetExtent(DVASPECT_CONTENT, &loaded), S_OK);
    EXPECT_EQ(loaded.cx, 1234);
    EXPECT_EQ(loaded.cy, 567);
    CLSID clsid{};
    ASSERT_EQ(secondPersist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kControlClsid));

    // A stream that is not the control's state is refused and changes nothing.
    Ref<IStream> junk;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, junk.out()), S_OK);
    // The array includes its terminating zero, so 14 bytes are written.
    const char text[] = "not a control";
    junk->Write(text, sizeof(text), nullptr);
    LARGE_INTEGER zero{};
    junk->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Any result but S_OK counts as a refusal. The extent is then read again to show that the
    // earlier state of 1234 survived the failed load.
    EXPECT_NE(secondPersist->Load(junk.get()), S_OK);
    ASSERT_EQ(secondObject->GetExtent(DVASPECT_CONTENT, &loaded), S_OK);
    EXPECT_EQ(loaded.cx, 1234);
}

// A container's property bag (the <param> values of an HTML page), keeping texts.
class Bag : public IPropertyBag {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag)) {
            *object = static_cast<IPropertyBag*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The bag lives on the stack of its test, so the counts are constants and Release frees
    // nothing. This is also why QueryInterface can hand out the pointer without counting it. The
    // bag must outlive each use by a control.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        auto it = values.find(name);
        // E_INVALIDARG is how a property bag says that it has no such property, and it is what
        // makes the control fall back to its default for an erased name.
        if (it == values.end()) return E_INVALIDARG;
        // Like an HTML host: every value is handed over as text.
        value->vt = VT_BSTR;
        // The caller receives its own copy of the text and has to free it.
        value->bstrVal = SysAllocString(it->second.c_str());
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
        Variant text;
        // Numbers saved by the control become their decimal text here: the version 0x00010000 is
        // kept as "65536". If the conversion fails, nothing is stored and the control gets the
        // error.
        HRESULT hr = VariantChangeType(&text.v, value, 0, VT_BSTR);
        if (SUCCEEDED(hr)) values[name] = text.v.bstrVal;
        return hr;
    }
    // Names are matched exactly, including case. The map is public so that a test can inspect what
    // was saved and remove entries before loading.
    std::map<std::wstring, std::wstring> values;
};

TEST_F(ContainerTest, PersistsIntoAPropertyBagAndReadsTextValuesBack) {
    Ref<IPersistPropertyBag> persist;
    ASSERT_EQ(control->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()), S_OK);
    ASSERT_EQ(persist->InitNew(), S_OK);
    Ref<IOleObject> object;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
    SIZEL size{4321, 765};
    ASSERT_EQ(object->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    Bag bag;
    ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
    // 65536 is 0x00010000, the same number the stream test finds. Indexing with a name that was
    // not saved yields an empty text, so a missing property fails the comparison.
    EXPECT_EQ(bag.values[L"_Version"], L"65536") << "version 1.0";
    EXPECT_EQ(bag.values[L"_ExtentX"], L"4321");
    EXPECT_EQ(bag.values[L"_ExtentY"], L"765");

    Ref<IUnknown> second;
    ASSERT_EQ(ControlModule::instance().create(kControlClsid, IID_IUnknown, second.out()), S_OK);
    Ref<IPersistPropertyBag> secondPersist;
    ASSERT_EQ(second->QueryInterface(IID_IPersistPropertyBag, secondPersist.outVoid()), S_OK);
    bag.values.erase(L"_ExtentY");  // a page that leaves a value out gets its default
    // The width now arrives as the text "4321", so the control has to turn it back into a number
    // before using it.
    ASSERT_EQ(secondPersist->Load(&bag, nullptr), S_OK);
    Ref<IOleObject> secondObject;
    ASSERT_EQ(second->QueryInterface(IID_IOleObject, secondObject.outVoid()), S_OK);
    SIZEL loaded{};
    ASSERT_EQ(secondObject->GetExtent(DVASPECT_CONTENT, &loaded), S_OK);
    EXPECT_EQ(loaded.cx, 4321);
    // At 96 pixels per inch and 2540 HIMETRIC units per inch, 50 * 2540 / 96 = 1322.9, which
    // rounds to 1323.
    EXPECT_EQ(loaded.cy, 1323) << "the default height, 50 pixels in HIMETRIC";
}

struct FunctionCase {
    const wchar_t* name;
    MEMBERID id;
    VARTYPE result;
    VARTYPE parameter;  // VT_EMPTY: none
    const wchar_t* parameterName;
};
// The rows carry the names and identifiers of kMethods plus the declared types. A method added to
// the control needs a row in both tables and a higher function count in the test below.
const FunctionCase kFunctions[] = {
    {L"Vectorize", 1, VT_I4, VT_EMPTY, nullptr},        {L"Segmentation", 2, VT_I4, VT_EMPTY, nullptr},
    {L"Open", 3, VT_I4, VT_BSTR, L"filename"},          {L"ExportSVG", 4, VT_I4, VT_BSTR, L"filename"},
    {L"SetAbsoluteCurveFit", 5, VT_VOID, VT_R8, L"value"}, {L"SetLowColorThreshold", 6, VT_VOID, VT_I2, L"value"},
    {L"SetHiColorThreshold", 7, VT_VOID, VT_I2, L"value"}, {L"SetMinimumArea", 8, VT_VOID, VT_I2, L"value"},
    {L"SetRelativeCurveFit", 9, VT_VOID, VT_R8, L"value"}, {L"SetLinearSimplify", 10, VT_VOID, VT_R8, L"value"},
    {L"Free", 11, VT_VOID, VT_EMPTY, nullptr},          {L"GetStatus", 12, VT_I2, VT_EMPTY, nullptr},
    {L"ExportEPS", 13, VT_I4, VT_BSTR, L"filename"},    {L"ExportPS", 14, VT_I4, VT_BSTR, L"filename"},
    {L"AboutBox", -552, VT_VOID, VT_EMPTY, nullptr},
};

// Checks both directions: each function in the type information must match a row of kFunctions,
// and each row must have been met by the end. The order of the functions does not matter, because
// rows are found by member id.
TEST_F(ContainerTest, TypeInformationDescribesTheDispatchTable) {
    UINT count = 0;
    ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    Ref<ITypeInfo> info;
    ASSERT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualIID(attr->guid, kDispatchIid));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Identifiers 1 to 14 plus the About box.
    EXPECT_EQ(attr->cFuncs, 15);
    EXPECT_EQ(attr->cVars, 0) << "no properties";
    // The count is copied because attr may not be read after ReleaseTypeAttr, and the loop below
    // still needs it.
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    // MEMBERID_NIL asks for the name and description of the type itself and not of one of its
    // members.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"_DQelvcontrol");
    EXPECT_STREQ(doc, L"Dispatch interface for Qelvcontrol Control");
    SysFreeString(name);
    SysFreeString(doc);

    std::vector<bool> seen(sizeof(kFunctions) / sizeof(kFunctions[0]), false);
    for (WORD i = 0; i < functions; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        // Two slots are enough: the method's name comes first and that of its single parameter, if
        // it has one, second.
        BSTR names[2] = {nullptr, nullptr};
        UINT got = 0;
        ASSERT_EQ(info->GetNames(f->memid, names, 2, &got), S_OK);
        bool matched = false;
        for (size_t k = 0; k < seen.size(); ++k) {
            const FunctionCase& c = kFunctions[k];
            if (c.id != f->memid) continue;
            matched = true;
            seen[k] = true;
            SCOPED_TRACE(narrow(c.name));
            EXPECT_STREQ(names[0], c.name);
            EXPECT_EQ(f->elemdescFunc.tdesc.vt, c.result);
            EXPECT_EQ(f->cParams, c.parameter == VT_EMPTY ? 0 : 1);
            // The count is tested again because EXPECT_EQ does not stop the test. Without this
            // guard a wrong count would lead to reading a parameter entry that does not exist.
            if (c.parameter != VT_EMPTY && f->cParams == 1) {
                EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, c.parameter);
                ASSERT_EQ(got, 2u);
                EXPECT_STREQ(names[1], c.parameterName);
            }
        }
        EXPECT_TRUE(matched) << "unexpected member id " << f->memid;
        // SysFreeString accepts null, so the unused second slot of a method without parameters
        // needs no special case.
        SysFreeString(names[0]);
        SysFreeString(names[1]);
        info->ReleaseFuncDesc(f);
    }
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << narrow(kFunctions[k].name) << " missing";

    // The library and the class around the interface.
    Ref<ITypeLib> lib;
    UINT index = 0;
    ASSERT_EQ(info->GetContainingTypeLib(lib.out(), &index), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(libAttr->guid, kLibId));
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(libAttr);
    BSTR help = nullptr;
    // Index -1 means the library itself. The two strings were freed above, so their variables can
    // be filled again.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, &help), S_OK);
    EXPECT_STREQ(name, L"QELVCONTROLLib");
    EXPECT_STREQ(doc, L"qelvcontrol ActiveX Control module");
    // The help file may come back with a directory in front of it, so only the file name is looked
    // for. The null check matters because a wstring cannot be built from a null pointer.
    EXPECT_NE(std::wstring(help != nullptr ? help : L"").find(L"qelvcontrol.hlp"), std::wstring::npos);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(help);
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);

    Ref<IProvideClassInfo2> classInfo;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, classInfo.outVoid()), S_OK);
    Ref<ITypeInfo> coclass;
    ASSERT_EQ(classInfo->GetClassInfo(coclass.out()), S_OK);
    TYPEATTR* classAttr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&classAttr), S_OK);
    EXPECT_TRUE(IsEqualCLSID(classAttr->guid, kControlClsid));
    EXPECT_EQ(classAttr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(classAttr->wTypeFlags & TYPEFLAG_FCONTROL);
    // The first flag marks the class as a control and this one says that it can be created, which
    // are what design tools look for when they offer a class.
    EXPECT_TRUE(classAttr->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(classAttr->cImplTypes, 2);
    coclass->ReleaseTypeAttr(classAttr);
    ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"Qelvcontrol");
    EXPECT_STREQ(doc, L"Qelvcontrol Control");
    SysFreeString(name);
    SysFreeString(doc);
    GUID source{};
    ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualIID(source, kEventsIid));
}

// An event sink that answers only for the event interface.
class Sink : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        // A connection point asks the sink for its own event interface when it is advised, so the
        // sink has to answer to that id as well as to IDispatch.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kEventsIid)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
    // Release counts down without deleting, as the sink lives on the test's stack.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Accepts any event and does nothing with it, as the test is about the connection and not
    // about events being fired.
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return S_OK;
    }
    // Starts at 1 for the test's own hold on the object. A higher count means that the control
    // holds it too.
    long references = 1;
};

TEST_F(ContainerTest, OffersOneConnectionPointForTheEventInterface) {
    Ref<IConnectionPointContainer> container;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.outVoid()), S_OK);
    Ref<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(kEventsIid, point.out()), S_OK);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, kEventsIid));
    Ref<IConnectionPoint> other;
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, other.out()), CONNECT_E_NOCONNECTION);

    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // While connected, the connection point must hold at least one reference of its own. The check
    // after Unadvise needs exactly 1 again, so no reference may stay behind when the sink leaves
    // the stack.
    EXPECT_GT(sink.references, 1);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink.references, 1);
    // A cookie is spent after its first use, so a second Unadvise must fail and must not release
    // the sink again.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

    Ref<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.out()), S_OK);
    IConnectionPoint* items[2] = {nullptr, nullptr};
    ULONG fetched = 0;
    // Two items are asked for and one exists. S_FALSE is the enumerator's way of saying that it
    // delivered fewer than requested, and fetched gives the real number.
    EXPECT_EQ(points->Next(2, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(items[0], point.get());
    // The enumerator returns counted pointers in a plain array, so this one has to be released by
    // hand.
    if (items[0] != nullptr) items[0]->Release();
}

TEST_F(ContainerTest, ListsItsPropertyPageWhichDescribesItself) {
    Ref<ISpecifyPropertyPages> specify;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, specify.outVoid()), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    // Stops the test on a wrong count, because the next line reads the first element of the array.
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], kPageClsid));
    // The array belongs to the caller once GetPages returns.
    CoTaskMemFree(pages.pElems);

    Ref<IPropertyPage> page;
    ASSERT_EQ(ControlModule::instance().create(kPageClsid, IID_IPropertyPage, page.out()), S_OK);
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"General");
    // 250 x 62 dialog units: wider than high, and some pixels in each direction.
    EXPECT_GT(info.size.cx, 250);
    // The size is reported in pixels, so each figure must exceed its dialog units. With a font of
    // 6 by 13 pixels, for example, 250 * 6 / 4 = 375 and 62 * 13 / 8 is about 101, and 375 is also
    // more than three times 101.
    EXPECT_GT(info.size.cy, 62);
    EXPECT_GT(info.size.cx, 3 * info.size.cy);
    CoTaskMemFree(info.pszTitle);
    IUnknown* objects[1] = {control.get()};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // Passing no objects tells the page to drop the pointers it was given, so it does not hold the
    // control after the test.
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}

TEST(ResourceTest, ModuleHoldsItsStringsDialogsPicturesAndVersion) {
    HMODULE module = ControlModule::instance().handle();
    ASSERT_NE(module, nullptr);
    const std::pair<UINT, const wchar_t*> strings[] = {
        {1, L"Qelvcontrol Control"}, {2, L"Qelvcontrol Property Page"}, {200, L"General"}};
    for (const auto& [id, text] : strings) {
        // The buffer is cleared for each string, so an identifier without a string leaves it empty
        // and fails the comparison.
        wchar_t buffer[128] = {};
        LoadStringW(module, id, buffer, 128);
        EXPECT_STREQ(buffer, text) << "string " << id;
    }
    for (UINT id : {1u, 200u, 202u}) {
        // The plain numbers are predefined Windows resource types: 5 for dialogs here, and below 2
        // for bitmaps and 14 for icon groups.
        EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)), nullptr) << "dialog " << id;
    }
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(2)), nullptr) << "bitmap 1";
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr) << "icon 1";
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr) << "type library 1";

    wchar_t path[MAX_PATH] = {};
    // The version functions take a file path and not a module handle, so the path is asked from
    // the loaded module. That way the file checked is the one under test.
    GetModuleFileNameW(module, path, MAX_PATH);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    // VerQueryValueW returns pointers into this buffer, so it must live as long as "fixed" and the
    // values read below.
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers with the more significant one on top. 0x00010000 is 1.0
    // and 0x00000001 is 0.1, together version 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    const std::pair<const wchar_t*, const wchar_t*> values[] = {
        {L"FileDescription", L"qelvcontrol ActiveX Control Module"},
        {L"ProductName", L"qelvcontrol ActiveX Control Module"},
        {L"InternalName", L"qelvcontrol"},
        {L"OriginalFilename", L"qelvcontrol.OCX"},
        {L"OLESelfRegister", L""},
    };
    for (const auto& [key, expected] : values) {
        wchar_t* value = nullptr;
        // The block name is the language followed by the code page in hexadecimal: 0409 is US
        // English and 04B0 is 1200, Unicode.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        EXPECT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << narrow(key) << " missing";
        // A failed query leaves the pointer null. The missing key has been reported by then, and
        // the comparison is skipped.
        if (value != nullptr) {
            EXPECT_STREQ(value, expected) << narrow(key);
        }
    }
}

}  // namespace
}  // namespace qelv::test

namespace qelv::test {
namespace {

// One control of a dialog template, as the resource holds it.
struct TemplateItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    // Position and size are in dialog units, which depend on the dialog's font, and not in pixels.
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::wstring windowClass;  // predefined classes by name: Button, Edit, Static
    std::wstring text;
};

// Filled by loadDialog. A template without font data keeps the point size of 0 and the empty font
// name set here.
struct DialogTemplate {
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::wstring caption;
    WORD pointSize = 0;
    std::wstring font;
    std::vector<TemplateItem> items;
};

// Reads an extended dialog template (DIALOGEX) of the control module.
class TemplateReader {
public:
    // The start is remembered because alignment is counted from it. It must itself lie on a 4-byte
    // boundary of the template for alignToDword to be right.
    explicit TemplateReader(const WORD* words) : at_(words), start_(words) {}
    // Each read moves on by one 16-bit word, so the calls must follow the order of the template's
    // fields exactly, and fields of no interest still have to be read.
    WORD word() { return *at_++; }
    DWORD dword() {
        // The low word comes first in memory. It is read in a statement of its own because the
        // operands of | may be evaluated in either order.
        DWORD low = word();
        return low | (static_cast<DWORD>(word()) << 16);
    }
    std::wstring string() {
        std::wstring s;
        while (*at_ != 0) s.push_back(static_cast<wchar_t>(*at_++));
        // Steps over the terminating zero. An empty string is a lone zero word, so it still uses
        // up one word.
        ++at_;
        return s;
    }
    // A name or an ordinal (0xFFFF then the number).
    std::wstring nameOrOrdinal() {
        // A first word of 0xFFFF announces a number in the next word; anything else is the start
        // of a string. An absent menu or window class is a single zero and comes back as empty
        // text.
        if (*at_ == 0xFFFF) {
            ++at_;
            WORD ordinal = word();
            switch (ordinal) {
                case 0x80: return L"Button";
                case 0x81: return L"Edit";
                case 0x82: return L"Static";
                // Numbers without a known name stay visible in a failure message: 0x83, for
                // example, gives "#131".
                default: return L"#" + std::to_wstring(ordinal);
            }
        }
        return string();
    }
    void alignToDword() {
        // The difference is counted in words, so an odd one means that the position is halfway
        // through a 4-byte unit. After 17 words one is skipped, after 18 none.
        if (((at_ - start_) & 1) != 0) ++at_;
    }

private:
    const WORD* at_;
    const WORD* start_;
};

// Returns false if the resource is not found or is not an extended template. Otherwise it reads
// the header, the optional font data and then each control, in the order in which they are stored.
bool loadDialog(UINT id, DialogTemplate& dialog) {
    HMODULE module = ControlModule::instance().handle();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* words = loaded != nullptr ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    // An extended template opens with version 1 and the signature 0xFFFF. The older format has
    // other fields in this place and would be misread by the code below.
    if (words == nullptr || words[0] != 1 || words[1] != 0xFFFF) return false;
    // The two words skipped make 4 bytes, so the reader starts on an aligned position.
    TemplateReader r(words + 2);
    r.dword();  // help id
    r.dword();  // extended style
    dialog.style = r.dword();
    WORD count = r.word();
    r.word();  // x
    r.word();  // y
    dialog.cx = static_cast<short>(r.word());
    dialog.cy = static_cast<short>(r.word());
    r.nameOrOrdinal();  // menu
    r.nameOrOrdinal();  // window class
    dialog.caption = r.string();
    // The font fields exist only when this style bit is set. Reading them without it would consume
    // the beginning of the first control.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = r.word();
        r.word();  // weight
        r.word();  // italic, charset
        dialog.font = r.string();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, but the strings and extra data before it can
        // end on an odd word, so this has to run before every item.
        r.alignToDword();
        TemplateItem item;
        r.dword();  // help id
        item.exStyle = r.dword();
        // In the extended format the extended style comes before the style, so these two reads
        // cannot be swapped.
        item.style = r.dword();
        item.x = static_cast<short>(r.word());
        item.y = static_cast<short>(r.word());
        item.cx = static_cast<short>(r.word());
        item.cy = static_cast<short>(r.word());
        item.id = r.dword();
        item.windowClass = r.nameOrOrdinal();
        item.text = r.nameOrOrdinal();
        WORD extra = r.word();
        // The size of the extra data is given in bytes and rounded up to whole words: 3 bytes take
        // (3 + 1) / 2 = 2 reads. Skipping them keeps the next control in step.
        for (WORD k = 0; k < (extra + 1) / 2; ++k) r.word();
        dialog.items.push_back(item);
    }
    return true;
}

TEST(ResourceTest, DialogTemplatesHaveTheirCaptionsSizesAndFonts) {
    struct Case {
        UINT id;
        const wchar_t* caption;
        short cx, cy;
        size_t controls;
    };
    // Sizes are in dialog units. Dialog 200 has the same 250 by 62 that the property page converts
    // to pixels in its own test.
    const Case cases[] = {
        {1, L"About Qelvcontrol Control", 260, 55, 3},
        {200, L"", 250, 62, 1},
        {202, L"Conversion in progress", 305, 97, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dialog " + std::to_string(c.id));
        DialogTemplate dialog;
        ASSERT_TRUE(loadDialog(c.id, dialog));
        EXPECT_EQ(dialog.caption, c.caption);
        EXPECT_EQ(dialog.cx, c.cx);
        EXPECT_EQ(dialog.cy, c.cy);
        EXPECT_EQ(dialog.font, L"MS Sans Serif");
        EXPECT_EQ(dialog.pointSize, 8);
        EXPECT_EQ(dialog.items.size(), c.controls);
    }
    DialogTemplate about;
    ASSERT_TRUE(loadDialog(1, about));
    // The size is asserted before the items are indexed, as an EXPECT would let the test go on
    // past the end of the vector.
    ASSERT_EQ(about.items.size(), 3u);
    EXPECT_EQ(about.items[0].windowClass, L"Static");
    // The type of a static control is a number in the low style bits and not a set of flags, so it
    // has to be masked and compared as a whole.
    EXPECT_TRUE((about.items[0].style & SS_TYPEMASK) == SS_ICON) << "the module's icon";
    EXPECT_EQ(about.items[1].text, L"Qelvcontrol Control, Version 1.0");
    EXPECT_EQ(about.items[2].text, L"OK");
    // 1 is IDOK, the identifier that standard dialog handling ties to the Enter key.
    EXPECT_EQ(about.items[2].id, 1u);
    DialogTemplate page;
    ASSERT_TRUE(loadDialog(200, page));
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].text, L"TODO: Place controls to manipulate properties of Qelvcontrol Control on this dialog.");
}

TEST(ResourceTest, ProgressDialogHasNoCloseBoxAndItsControlsInOrder) {
    DialogTemplate dialog;
    ASSERT_TRUE(loadDialog(202, dialog));
    EXPECT_EQ(dialog.style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME), DWORD(WS_POPUP | WS_CAPTION | DS_MODALFRAME));
    EXPECT_EQ(dialog.style & WS_SYSMENU, 0u) << "no system menu, so no close box";
    struct Expected {
        DWORD id;
        const wchar_t* windowClass;
        short x, y, cx, cy;
        const wchar_t* text;
        // Bits named in neither column are left unchecked, so a style can gain other flags without
        // failing here.
        DWORD required;   // style bits that must be set
        DWORD forbidden;  // style bits that must be clear
        DWORD exStyle;
    };
    const DWORD noId = 0xFFFFFFFF;
    // The order of the rows is part of the check: Windows creates the controls in template order,
    // and the Tab key follows that order.
    const Expected expected[] = {
        {2, L"Button", 126, 76, 50, 14, L"Cancel", WS_VISIBLE | WS_TABSTOP, 0, 0},
        {201, L"msctls_progress32", 7, 53, 291, 13, L"", WS_VISIBLE | WS_BORDER, 0, 0},
        {202, L"msctls_progress32", 7, 24, 291, 12, L"", WS_VISIBLE | WS_BORDER, 0, 0},
        {noId, L"Static", 7, 42, 58, 8, L"Overall Progress", WS_VISIBLE | WS_GROUP, 0, 0},
        {205, L"Edit", 7, 7, 105, 15, L"", WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, WS_BORDER | WS_TABSTOP,
         WS_EX_TRANSPARENT},
    };
    ASSERT_EQ(dialog.items.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const TemplateItem& item = dialog.items[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("control " + std::to_string(i) + " " + narrow(e.windowClass));
        if (e.id != noId) {
            EXPECT_EQ(item.id, e.id);
        } else {
            // The identifier -1 may be stored as 16 or 32 bits, depending on the resource
            // compiler, so both forms are accepted.
            EXPECT_TRUE(item.id == 0xFFFF || item.id == noId) << "a static text without identifier";
        }
        // Window class names are case-insensitive (the resource compiler stores them in capitals).
        EXPECT_EQ(_wcsicmp(item.windowClass.c_str(), e.windowClass), 0) << narrow(item.windowClass);
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
        EXPECT_EQ(item.text, e.text);
        // Comparing with the mask itself demands that all the required bits are set; a test for
        // non-zero would be content with one of them.
        EXPECT_EQ(item.style & e.required, e.required);
        EXPECT_EQ(item.style & e.forbidden, 0u);
        EXPECT_EQ(item.exStyle & e.exStyle, e.exStyle);
    }
    // SS_LEFT is zero, so it cannot be listed among the required bits. Comparing the masked type
    // is the way to tell it from centred or right-aligned text.
    EXPECT_EQ(dialog.items[3].style & SS_TYPEMASK, DWORD(SS_LEFT)) << "left-aligned";
}

}  // namespace
}  // namespace qelv::test
