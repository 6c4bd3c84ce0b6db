#pragma once
// The graph's reference clock: the monotonic clock of the system, in 100 ns
// units since an arbitrary start.
//
// Threads: any thread.

#include "platform/media/FilterInterfaces.h"
#include "platform/media/Unknown.h"

namespace media {

class CSystemClock final : public CUnknown, public IReferenceClock {
public:
    CSystemClock();
    static HRESULT Create(IReferenceClock** out);

    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;
    HRESULT GetTime(REFERENCE_TIME* time) override;
};

// The same clock as a plain number (for filters that stamp samples).
REFERENCE_TIME MonotonicNow();

}  // namespace media
