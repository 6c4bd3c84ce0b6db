#pragma once
// The root interface: interface queries and reference counting.
//
// An object starts with the references its creator was handed and deletes
// itself when Release takes the count to zero. Every interface below derives
// from IUnknown and names its identifier as a static member `uuid`, which the
// smart reference uses for its queries.
//
// Threads: as each object says; the media layer's objects count their
// references atomically (AddRef and Release on any thread).

#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

namespace com {

using ULONG = std::uint32_t;
using DWORD = std::uint32_t;

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");

struct IUnknown {
    static constexpr const IID& uuid = IID_IUnknown;

    // On success *out holds a new reference; on E_NOINTERFACE it is null.
    virtual HRESULT QueryInterface(REFIID riid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects go through Release, never delete on an interface pointer.
    virtual ~IUnknown() = default;
};

}  // namespace com
