#include "framework/PropExchange.h"

#include <oleauto.h>

#include <vector>

namespace qelv::ole {
namespace {
constexpr char kMagic[4] = {'Q', 'P', 'X', '1'};
// Names longer than this are not ours: the stream is corrupt.
constexpr ULONG kMaxNameLength = 256;

HRESULT writeAll(IStream* stream, const void* data, ULONG size) {
    ULONG written = 0;
    HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT readAll(IStream* stream, void* data, ULONG size) {
    ULONG got = 0;
    HRESULT hr = stream->Read(data, size, &got);
    if (FAILED(hr)) return hr;
    return got == size ? S_OK : STG_E_READFAULT;
}
}  // namespace

void PropExchange::exchangeULong(const std::wstring& name, ULONG& value, ULONG defaultValue) {
    if (mode_ == Mode::Save) {
        values_[name] = value;
        return;
    }
    auto it = values_.find(name);
    value = it != values_.end() ? it->second : defaultValue;
    if (bag_ != nullptr) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI4;
        // A missing or unconvertible value keeps the default.
        if (SUCCEEDED(bag_->Read(name.c_str(), &v, nullptr))) {
            VARIANT converted;
            VariantInit(&converted);
            if (SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_UI4))) value = converted.ulVal;
            VariantClear(&converted);
        }
        VariantClear(&v);
    }
}

void PropExchange::exchangeLong(const std::wstring& name, LONG& value, LONG defaultValue) {
    ULONG bits = static_cast<ULONG>(value);
    exchangeULong(name, bits, static_cast<ULONG>(defaultValue));
    value = static_cast<LONG>(bits);
}

HRESULT PropExchange::write(IStream* stream) const {
    HRESULT hr = writeAll(stream, kMagic, sizeof(kMagic));
    for (const auto& [name, value] : values_) {
        if (FAILED(hr)) return hr;
        ULONG length = static_cast<ULONG>(name.size());
        hr = writeAll(stream, &length, sizeof(length));
        if (SUCCEEDED(hr)) hr = writeAll(stream, name.data(), length * sizeof(wchar_t));
        if (SUCCEEDED(hr)) hr = writeAll(stream, &value, sizeof(value));
    }
    ULONG end = 0;
    return SUCCEEDED(hr) ? writeAll(stream, &end, sizeof(end)) : hr;
}

HRESULT PropExchange::read(IStream* stream) {
    values_.clear();
    char magic[4] = {};
    HRESULT hr = readAll(stream, magic, sizeof(magic));
    if (FAILED(hr)) return hr;
    if (memcmp(magic, kMagic, sizeof(kMagic)) != 0) return E_FAIL;
    for (;;) {
        ULONG length = 0;
        hr = readAll(stream, &length, sizeof(length));
        if (FAILED(hr)) return hr;
        if (length == 0) return S_OK;
        if (length > kMaxNameLength) return E_FAIL;
        std::wstring name(length, L'\0');
        ULONG value = 0;
        hr = readAll(stream, name.data(), length * sizeof(wchar_t));
        if (SUCCEEDED(hr)) hr = readAll(stream, &value, sizeof(value));
        if (FAILED(hr)) return hr;
        values_[name] = value;
    }
}

HRESULT PropExchange::write(IPropertyBag* bag) const {
    for (const auto& [name, value] : values_) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(value);
        HRESULT hr = bag->Write(name.c_str(), &v);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

ULONG PropExchange::byteSize() const {
    ULONG size = sizeof(kMagic) + sizeof(ULONG);
    for (const auto& entry : values_) {
        size += sizeof(ULONG) + static_cast<ULONG>(entry.first.size() * sizeof(wchar_t)) + sizeof(ULONG);
    }
    return size;
}

}  // namespace qelv::ole
