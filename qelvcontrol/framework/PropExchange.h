// Property exchange of a control's persisted state: the same code path saves, loads
// and resets (loading from an empty set gives every property its default), to and from
// a stream or a container's property bag (the <param> values of an HTML page).
//
// Stream format, little-endian: a 4-byte magic "QPX1", then records of
//   name length in UTF-16 units (4 bytes, 0 ends the set), the name, a 4-byte value.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <ocidl.h>

#include <map>
#include <string>

namespace qelv::ole {

class PropExchange {
public:
    enum class Mode { Save, Load };

    explicit PropExchange(Mode mode) : mode_(mode) {}
    bool isLoading() const { return mode_ == Mode::Load; }

    // Saving records value; loading sets it from the set, or to the default when absent.
    void exchangeULong(const std::wstring& name, ULONG& value, ULONG defaultValue);
    void exchangeLong(const std::wstring& name, LONG& value, LONG defaultValue);

    // The whole set as stored in a stream.
    HRESULT write(IStream* stream) const;
    HRESULT read(IStream* stream);
    ULONG byteSize() const;

    // Loading reads each property the exchange asks for from the bag (absent: default).
    void readFrom(IPropertyBag* bag) { bag_ = bag; }
    // Saving writes the recorded values into the bag as 32-bit integers.
    HRESULT write(IPropertyBag* bag) const;

private:
    Mode mode_;
    std::map<std::wstring, ULONG> values_;
    IPropertyBag* bag_ = nullptr;
};

}  // namespace qelv::ole
