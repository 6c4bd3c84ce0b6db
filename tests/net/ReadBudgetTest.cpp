// The read budget per tick: while the ticks come, the datagram socket is
// read at most READS_PER_TICK times between two ticks; the next tick makes
// the read that waited, and when no tick came for TICK_LAPSE the reads are
// not bounded (the waiting one is made at the next socket event). The
// endpoint reads a clock of the test's, so that a slow machine's pauses do
// not end the ticks' lapse.

#include <gtest/gtest.h>

#include <chrono>

#include "net/RelayCounters.h"
#include "platform/win/Pump.h"
#include "tests/net/Relay.h"

namespace relaytest {
namespace {

using Clock = velunor::CNetEndpoint::Clock;

Clock::time_point s_now;
Clock::time_point Now() {
    return s_now;
}

TEST(ReadBudgetTest, DatagramsBeyondTheBudgetWaitForTheNextTick) {
    constexpr int kBudget = velunor::CNetEndpoint::READS_PER_TICK;
    constexpr int kSent = 3 * kBudget + 2;
    s_now = Clock::time_point{} + std::chrono::hours(1);
    velunor::RelayCounters counters;  // outlives the endpoint
    Relay relay;
    ASSERT_TRUE(relay.Started());
    velunor::CNetEndpoint& endpoint = relay.Endpoint();
    endpoint.SetClockForTest(&Now);
    endpoint.SetCounters(&counters);
    const auto read = [&] { return static_cast<int>(counters.junkDatagrams.load()); };

    endpoint.BeginTick();
    peers::UdpPeer peer;
    for (int i = 0; i < kSent; ++i) {
        peer.SendTo(relay.UdpPort(), Bytes{1, 2, 3, 4, 5});
    }
    ASSERT_TRUE(win::PumpUntil([&] { return read() >= kBudget; }, 2s));
    relay.Settle(50ms);
    EXPECT_EQ(read(), kBudget) << "the reads beyond the budget wait for the next tick";

    // The tick makes the read that waited, which is the first of its turn.
    endpoint.BeginTick();
    ASSERT_TRUE(win::PumpUntil([&] { return read() >= 2 * kBudget; }, 2s));
    relay.Settle(50ms);
    EXPECT_EQ(read(), 2 * kBudget);

    // No tick for the lapse: the next socket event (a viewer's connection)
    // makes the waiting read, and the rest are read unbounded.
    s_now += velunor::CNetEndpoint::TICK_LAPSE;
    const auto viewer = relay.Connect();
    EXPECT_TRUE(win::PumpUntil([&] { return read() == kSent; }, 2s)) << read() << " read";
    endpoint.SetCounters(nullptr);
}

}  // namespace
}  // namespace relaytest
