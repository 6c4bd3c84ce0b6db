#pragma once
// The interfaces of the system device enumerator and its monikers.
//
// Threads: declarations only; the enumerator and its monikers are used on
// the main thread.

#include <string>

#include "platform/media/FilterInterfaces.h"

namespace media {

inline constexpr IID IID_ICreateDevEnum = MakeGuid("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
inline constexpr IID IID_IEnumMoniker = MakeGuid("{00000102-0000-0000-C000-000000000046}");
inline constexpr IID IID_IMoniker = MakeGuid("{0000000F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IBindCtx = MakeGuid("{0000000E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPropertyBag = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");

// Binding options; nothing here needs any, so it has no operations.
struct IBindCtx : IUnknown {
    static constexpr const IID& uuid = IID_IBindCtx;
};

// A device: binds to its filter (IID_IBaseFilter) or to its properties
// (IID_IPropertyBag through BindToStorage).
struct IMoniker : IUnknown {
    static constexpr const IID& uuid = IID_IMoniker;
    virtual HRESULT BindToObject(IBindCtx* bindCtx, IMoniker* left, REFIID iid, void** out) = 0;
    virtual HRESULT BindToStorage(IBindCtx* bindCtx, IMoniker* left, REFIID iid, void** out) = 0;
    // A CoTaskMemAlloc'd name that tells devices apart (e.g. the device path).
    virtual HRESULT GetDisplayName(IBindCtx* bindCtx, IMoniker* left, LPWSTR* name) = 0;
};

struct IEnumMoniker : IUnknown {
    static constexpr const IID& uuid = IID_IEnumMoniker;
    // Each fetched moniker is a reference for the caller; S_FALSE when fewer
    // than count were left. fetched may be null when count is 1.
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** out) = 0;
};

struct ICreateDevEnum : IUnknown {
    static constexpr const IID& uuid = IID_ICreateDevEnum;
    // S_OK with an enumerator; S_FALSE with null when the category is empty.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;
};

// A device's properties. Simplified to strings: "FriendlyName" and
// "DevicePath".
struct IPropertyBag : IUnknown {
    static constexpr const IID& uuid = IID_IPropertyBag;
    // E_INVALIDARG for a property the bag does not have.
    virtual HRESULT Read(LPCWSTR name, std::wstring* value) = 0;
};

}  // namespace media
