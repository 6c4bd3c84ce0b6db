// Viewers that cannot or will not take their frames cost the others nothing:
// a viewer whose socket holds only 1024 bytes and one that never reads stay
// registered, and the honest viewers get every frame meanwhile.

#include <gtest/gtest.h>

#include "tests/faults/StreamedThroughout.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/StreamingViewers.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

TEST(SlowViewers, TinyBufferAndNonReaderCostTheOthersNothing) {
    RelayHost relay;
    ASSERT_TRUE(relay.Start(0));
    StreamingViewers streaming;
    ASSERT_EQ(streaming.Join(relay, 2), "");

    struct Laggard {
        TcpViewer tcp;
        UdpViewer udp;
    };
    Laggard tiny;
    Laggard silent;
    const std::pair<Laggard*, int> laggards[] = {{&tiny, 1024}, {&silent, 0}};
    for (const auto& [entry, buffer] : laggards) {
        Laggard* laggard = entry;  // a plain variable: lambdas may capture it
        ASSERT_TRUE(laggard->tcp.Open(relay.tcpPort()));
        ASSERT_TRUE(
            relay.PumpUntil([&] { return laggard->tcp.Poll() && laggard->tcp.HelloSlot(); }, 2s));
        ASSERT_TRUE(laggard->udp.Open(kHostA, buffer));
        const int registered = relay.RegisteredSlots();
        laggard->udp.Register(relay.udpPort(), *laggard->tcp.HelloSlot());
        ASSERT_TRUE(relay.PumpUntil([&] { return relay.RegisteredSlots() > registered; }, 2s));
    }

    streaming.Start();
    relay.StartTicks();
    relay.PumpFor(20ms);
    const std::uint64_t ticksBefore = relay.ticks();
    streaming.OpenWindow(ticksBefore);
    relay.PumpFor(1500ms);
    const std::uint64_t owed = relay.ticks() - ticksBefore;
    relay.StopTicks();
    streaming.Stop();

    ExpectStreamedThroughout(streaming, owed);
    // A frame does not fit a 1024-byte buffer; the system still queues one
    // datagram into an empty buffer, whatever its size, but never more.
    EXPECT_LE(tiny.udp.Drain(), 1);
    EXPECT_EQ(relay.RegisteredSlots(), 4);
    EXPECT_EQ(relay.CheckSlots(), "");
}

}  // namespace
}  // namespace velunor::faults
