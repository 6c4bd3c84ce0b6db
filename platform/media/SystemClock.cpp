/*
 * Serves the steady clock as a reference-counted IReferenceClock, with MonotonicNow supplying the
 * GetTime readings.
 */
#include "platform/media/internal/SystemClock.h"

#include <chrono>
#include <new>

namespace media {

// Counts in 100 ns units, so 2.5 s is 25000000. The steady clock ignores changes to the wall time,
// and its epoch is arbitrary: only differences between readings mean anything.
REFERENCE_TIME MonotonicNow() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

CSystemClock::CSystemClock() : CUnknown(nullptr) {}

HRESULT CSystemClock::Create(IReferenceClock** out) {
    if (!out) {
        return com::E_POINTER;
    }
    auto* clock = new (std::nothrow) CSystemClock();
    if (!clock) {
        *out = nullptr;
        return com::E_OUTOFMEMORY;
    }
    // Takes the first reference, raising the count from zero to one; the caller must release it.
    return GetInterface(static_cast<IReferenceClock*>(clock), reinterpret_cast<void**>(out));
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == IID_IReferenceClock) {
        return GetInterface(static_cast<IReferenceClock*>(this), out);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
    if (!time) {
        return com::E_POINTER;
    }
    *time = MonotonicNow();
    return com::S_OK;
}

}  // namespace media
