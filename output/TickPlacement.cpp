/*
 * Feeds the times of the last pack to the phase rule and advances the window's timer by the shift
 * it returns.
 */
#include "output/TickPlacement.h"

#include "output/FrameTick.h"
#include "output/TickPhase.h"
#include "platform/win/TimerPhase.h"

namespace velunor {

std::chrono::nanoseconds PlaceTicks(CTickPhase& phase, const FrameTickMemory& memory,
                                    win::HWND window, win::UINT_PTR timer) {
    const auto shift = phase.Feed(std::chrono::nanoseconds(memory.packedTimeNs),
                                  std::chrono::nanoseconds(memory.pictureTimeNs), memory.picture);
    // A failed advance returns zero, so a nonzero result means that AdvanceTimer succeeded.
    if (shift > std::chrono::nanoseconds::zero() && !win::AdvanceTimer(window, timer, shift)) {
        return std::chrono::nanoseconds::zero();
    }
    return shift;
}

}  // namespace velunor
