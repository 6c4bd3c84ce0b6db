#pragma once
// Moving a window timer's schedule: this layer's own extension of the
// window timers (MessageLoop.h), with no counterpart among the system calls
// it follows. A timer keeps an absolute schedule (its n-th expiry is due at
// start + n * period); AdvanceTimer moves the schedule earlier by less than
// a period, so that a periodic job can be placed against an event of its own
// (a camera's pictures) without giving up the schedule.
//
// Threads: the main thread, checked like SetTimer (VELUNOR_ASSERT_MAIN_THREAD,
// ThreadCheck.h).

#include <chrono>

#include "platform/win/Types.h"

namespace win {

// Moves the next expiry of the timer `id` of `hwnd` earlier by `by`, which
// must be at least zero and less than the timer's period; the schedule goes
// on from the new point with the same period. A next expiry moved to or
// before now falls due at once. FALSE, and nothing moved, for a timer that
// is not set or a step out of range.
BOOL AdvanceTimer(HWND hwnd, UINT_PTR id, std::chrono::nanoseconds by);

}  // namespace win
