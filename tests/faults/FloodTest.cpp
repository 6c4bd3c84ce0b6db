// Floods on the relay's port: a viewer that sends on its connection as fast
// as it can, and a host that sends datagrams as fast as it can (junk, or
// registrations for slots it holds no connection for). The relay reads at
// most a little of each per turn of its loop, so its ticks go on: the
// streaming viewers keep getting their frames, the ticks keep nearly the
// rate they have without a flood, and the slot table stays as it was.

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/faults/CalmTicks.h"
#include "tests/faults/StreamedThroughout.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/StreamingViewers.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

enum class Flood { Connection, JunkDatagrams, ForeignRegistrations };

struct FloodCase {
    const char* name;
    Flood flood;
};

// Shown by name in test listings.
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class Floods : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Floods, TicksAndStreamingViewersCarryOn) {
    RelayHost relay;
    ASSERT_TRUE(relay.Start(0));
    StreamingViewers streaming;
    ASSERT_EQ(streaming.Join(relay, 2), "");
    TcpViewer flooder;
    ASSERT_TRUE(flooder.Open(relay.tcpPort()));
    ASSERT_TRUE(relay.PumpUntil([&] { return flooder.Poll() && flooder.HelloSlot(); }, 2s));
    // The tick rate of this machine, now, without a flood.
    const std::uint64_t calmTicks = StartAndCountCalmTicks(relay, streaming);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    UdpViewer foreign;
    ASSERT_TRUE(foreign.Open(kHostB));
    const Flood flood = GetParam().flood;
    std::thread flooding([&] {
        std::vector<std::uint8_t> chunk(1400, 0xAB);
        const std::vector<std::uint8_t> registration = RegistrationBytes(0);
        while (!stop) {
            bool ok = false;
            switch (flood) {
                case Flood::Connection:
                    ok = flooder.Send(chunk);
                    break;
                case Flood::JunkDatagrams:
                    ok = foreign.SendTo(relay.udpPort(), chunk);
                    break;
                case Flood::ForeignRegistrations:
                    ok = foreign.SendTo(relay.udpPort(), registration);
                    break;
            }
            if (ok) {
                // Still far more than the relay reads in a loop turn, but it
                // leaves the other threads a share of a two-core machine.
                if (++sent % 256 == 0) {
                    std::this_thread::sleep_for(100us);
                }
            } else {
                std::this_thread::yield();  // a full buffer: the relay reads slower than we send
            }
        }
    });

    const std::uint64_t mark = relay.ticks();
    streaming.OpenWindow(mark);
    relay.PumpFor(500ms);
    const std::uint64_t floodTicks = relay.ticks() - mark;
    stop = true;
    flooding.join();
    relay.StopTicks();
    streaming.Stop();

    RecordProperty("ticks_calm", static_cast<int>(calmTicks));
    RecordProperty("ticks_flood", static_cast<int>(floodTicks));
    RecordProperty("flood_sent", static_cast<int>(sent.load()));
    RecordProperty("relay_reads",
                   static_cast<int>(relay.endpoint().reads + relay.endpoint().datagrams));
    EXPECT_GT(sent.load(), 100u) << "the flood did not flow";
    // A loop that serves the flood before its timer runs starves the ticks.
    EXPECT_GE(static_cast<double>(floodTicks), 0.5 * static_cast<double>(calmTicks))
        << floodTicks << " ticks in the flood, " << calmTicks << " without";
    ExpectStreamedThroughout(streaming, floodTicks);
    EXPECT_EQ(relay.BusySlots(), 3);
    EXPECT_EQ(relay.RegisteredSlots(), 2);
    EXPECT_EQ(relay.CheckSlots(), "");
}

const FloodCase kFloods[] = {
    {"Connection", Flood::Connection},
    {"JunkDatagrams", Flood::JunkDatagrams},
    {"ForeignRegistrations", Flood::ForeignRegistrations},
};

std::string FloodName(const ::testing::TestParamInfo<FloodCase>& c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Floods, ::testing::ValuesIn(kFloods), FloodName);

}  // namespace
}  // namespace velunor::faults
