#pragma once
// Moving a window timer's schedule: this layer's own extension of the
// window timers (MessageLoop.h), with no counterpart among the system calls
// it follows. A timer keeps an absolute schedule (its n-th expiry is due at
// start + n * period); these calls read the point of the schedule that the
// last WM_TIMER stood for, and move the schedule earlier by less than a
// period, so that a periodic job can be placed against an event of its own
// (a camera's pictures) without giving up the schedule.
//
// Threads: the main thread, checked like SetTimer (VELUNOR_ASSERT_MAIN_THREAD,
// ThreadCheck.h).

#include <chrono>
#include <optional>

#include "platform/win/Types.h"

namespace win {

// Moves the next expiry of the timer `id` of `hwnd` earlier by `by`, which
// must be at least zero and less than the timer's period; the schedule goes
// on from the new point with the same period. A next expiry moved to or
// before now falls due at once. FALSE, and nothing moved, for a timer that
// is not set or a step out of range.
BOOL AdvanceTimer(HWND hwnd, UINT_PTR id, std::chrono::nanoseconds by);

// The point of the schedule that the last WM_TIMER of that timer stood for
// (the due time it was made for; after a wait of whole periods, the latest
// point passed), on the steady clock. Nothing for a timer that is not set or
// has not expired since it was set.
std::optional<std::chrono::steady_clock::time_point> LastTimerExpiry(HWND hwnd, UINT_PTR id);

}  // namespace win
