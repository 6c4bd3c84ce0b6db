#pragma once
// Placing a window's frame ticks just after the camera's pictures: the
// phase rule (TickPhase.h) applied to the window's tick timer.
//
// Called after a frame tick that packed a new picture (RunFrameTick returned
// true), never before its sends: the rule is fed with the time of the pack
// and the arrival of the picture, both from the tick memory, and when it
// asks, the timer's schedule moves earlier by that much (AdvanceTimer,
// TimerPhase.h). The time of the pack, not the timer's schedule point,
// counts: a tick runs some time after its point, and a picture that arrives
// in between is still taken.
//
// Threads: the main thread, which owns the timer, the tick memory and the
// rule.

#include <chrono>

#include "platform/win/Types.h"

namespace velunor {

class CTickPhase;
struct FrameTickMemory;

// Returns how much earlier the timer's schedule was moved (zero: it stays).
std::chrono::nanoseconds PlaceTicks(CTickPhase& phase, const FrameTickMemory& memory,
                                    win::HWND window, win::UINT_PTR timer);

}  // namespace velunor
