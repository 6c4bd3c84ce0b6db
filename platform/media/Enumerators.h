#pragma once
// Enumerators over snapshots: of references (pins, filters, monikers) and of
// media types. Each holds its own copy of the items, so the collection may
// change while it is in use. Not for concurrent use of one enumerator.

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/com/Ref.h"
#include "platform/media/MediaType.h"
#include "platform/media/Unknown.h"

namespace media {

// IEnum: the enumerator interface (IEnumPins, IEnumFilters, IEnumMoniker);
// Item: the interface it hands out.
template <class IEnum, class Item>
class CRefEnumerator final : public CUnknown, public IEnum {
  public:
    explicit CRefEnumerator(std::vector<com::Ref<Item>> items, std::size_t position = 0)
        : CUnknown(nullptr), items_(std::move(items)), position_(position) {}

    // A new enumerator with one reference for the caller.
    static HRESULT Create(std::vector<com::Ref<Item>> items, IEnum** out) {
        if (!out) {
            return com::E_POINTER;
        }
        auto* e = new CRefEnumerator(std::move(items));
        return GetInterface(static_cast<IEnum*>(e), reinterpret_cast<void**>(out));
    }

    DECLARE_DELEGATING_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override {
        if (riid == IEnum::uuid) {
            return GetInterface(static_cast<IEnum*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }

    HRESULT Next(ULONG count, Item** out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) {
            return com::E_POINTER;
        }
        ULONG n = 0;
        while (n < count && position_ < items_.size()) {
            items_[position_++].CopyTo(&out[n]);
            ++n;
        }
        if (fetched) {
            *fetched = n;
        }
        return n == count ? com::S_OK : com::S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const std::size_t left = items_.size() - position_;
        if (count > left) {
            position_ = items_.size();
            return com::S_FALSE;
        }
        position_ += count;
        return com::S_OK;
    }
    HRESULT Reset() override {
        position_ = 0;
        return com::S_OK;
    }
    HRESULT Clone(IEnum** out) override {
        if (!out) {
            return com::E_POINTER;
        }
        auto* e = new CRefEnumerator(items_, position_);
        return GetInterface(static_cast<IEnum*>(e), reinterpret_cast<void**>(out));
    }

  private:
    std::vector<com::Ref<Item>> items_;
    std::size_t position_;
};

struct IEnumMediaTypes;

// Media types, handed out as CreateMediaType copies.
class CEnumMediaTypes;
HRESULT CreateMediaTypeEnumerator(std::vector<CMediaType> types, IEnumMediaTypes** out);

}  // namespace media
