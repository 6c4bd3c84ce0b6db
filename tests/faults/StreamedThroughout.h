#pragma once
// The pass criterion of the tests that keep honest viewers streaming while
// something else goes wrong: each got nearly every frame it was owed.

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/faults/kit/StreamingViewers.h"

namespace velunor::faults {

// Loopback drops a datagram only when the receiving socket's buffer is full,
// that is when the reader thread is off the CPU for longer than its buffer
// holds (about half a second of frames when the buffer can be forced, some
// 20 ms when not). Scheduling on a loaded two-core machine under a sanitizer
// can cost that now and then; a relay that lost a streaming viewer's slot or
// address, or stalled its loop, misses far more than this.
inline constexpr double kLossTolerance = 0.01;

inline void ExpectStreamedThroughout(const StreamingViewers& streaming, std::uint64_t owed) {
    ASSERT_GT(owed, 0u) << "no tick ran";
    for (int i = 0; i < streaming.size(); ++i) {
        EXPECT_GE(static_cast<double>(streaming.received(i)),
                  (1.0 - kLossTolerance) * static_cast<double>(owed))
            << "streaming viewer " << i << " got " << streaming.received(i) << " of " << owed
            << " frames";
    }
}

}  // namespace velunor::faults
