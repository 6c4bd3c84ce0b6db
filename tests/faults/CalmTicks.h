#pragma once
// The baseline of the tests that measure the ticks while something goes
// wrong: the tick count of 500 ms on this machine, now, with nothing else
// going on.

#include <chrono>
#include <cstdint>

#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/StreamingViewers.h"

namespace velunor::faults {

// Starts the honest viewers' streaming and the ticks, lets them settle for
// 30 ms, then returns the ticks of the next 500 ms.
inline std::uint64_t StartAndCountCalmTicks(RelayHost& relay, StreamingViewers& streaming) {
    using namespace std::chrono_literals;
    streaming.Start();
    relay.StartTicks();
    relay.PumpFor(30ms);
    const std::uint64_t mark = relay.ticks();
    relay.PumpFor(500ms);
    return relay.ticks() - mark;
}

}  // namespace velunor::faults
