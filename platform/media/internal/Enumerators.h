#pragma once
// Enumerators over snapshots: of references (pins, filters, monikers) and of
// media types. Each holds its own copy of the items, so the collection may
// change while it is in use. One enumerator is not for concurrent use.
//
// Threads: any thread, one enumerator on one thread at a time.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "platform/com/Ref.h"
#include "platform/media/FilterInterfaces.h"
#include "platform/media/MediaType.h"
#include "platform/media/Unknown.h"

namespace media {

namespace detail {
// How one stored item is handed out: a new reference, or a task-allocated
// copy of a media type. False when it cannot be.
template <class T>
bool CopyOut(const com::Ref<T>& stored, T** out) {
    stored.CopyTo(out);
    return true;
}
inline bool CopyOut(const CMediaType& stored, AM_MEDIA_TYPE** out) {
    *out = CreateMediaType(&stored);
    return *out != nullptr;
}
}  // namespace detail

// IEnum: the enumerator interface; Out: what its Next hands out (IPin*,
// AM_MEDIA_TYPE*...); Stored: what the snapshot keeps.
template <class IEnum, class Out, class Stored>
class CSnapshotEnumerator final : public CUnknown, public IEnum {
public:
    explicit CSnapshotEnumerator(std::vector<Stored> items, std::size_t position = 0)
        : CUnknown(nullptr), items_(std::move(items)), position_(position) {}

    // A new enumerator with one reference for the caller.
    static HRESULT Create(std::vector<Stored> items, IEnum** out, std::size_t position = 0) {
        if (!out) {
            return com::E_POINTER;
        }
        auto* e = new (std::nothrow) CSnapshotEnumerator(std::move(items), position);
        if (!e) {
            *out = nullptr;
            return com::E_OUTOFMEMORY;
        }
        return GetInterface(static_cast<IEnum*>(e), reinterpret_cast<void**>(out));
    }

    DECLARE_DELEGATING_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override {
        if (riid == IEnum::uuid) {
            return GetInterface(static_cast<IEnum*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }

    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) {
            return com::E_POINTER;
        }
        ULONG n = 0;
        while (n < count && position_ < items_.size() &&
               detail::CopyOut(items_[position_], &out[n])) {
            ++position_;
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
    HRESULT Clone(IEnum** out) override { return Create(items_, out, position_); }

private:
    std::vector<Stored> items_;
    std::size_t position_;
};

// The common kinds.
template <class IEnum, class Item>
using CRefEnumerator = CSnapshotEnumerator<IEnum, Item*, com::Ref<Item>>;
using CEnumPins = CRefEnumerator<IEnumPins, IPin>;
using CEnumFilters = CRefEnumerator<IEnumFilters, IBaseFilter>;
using CEnumMediaTypes = CSnapshotEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, CMediaType>;

}  // namespace media
