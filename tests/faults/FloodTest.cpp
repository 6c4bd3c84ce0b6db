// Floods on the relay's port: a viewer that sends on its connection as fast
// as it can, and a host that sends datagrams as fast as it can (junk, or
// registrations for slots it holds no connection for). The relay reads at
// most a little of each per turn of its loop, so its ticks go on: the
// streaming viewers keep getting their frames, the ticks keep nearly the
// rate they have without a flood, and the slot table stays as it was.
//
// The rate without a flood is measured in turns with it, 100 ms each, and
// in the calm turns the flooding thread goes on sending the same bytes at a
// sink of its own that nobody reads: both kinds of turn see the same
// machine, the flooding thread's own load included, and differ only in what
// reaches the relay. (A baseline of one calm half second before the flood
// failed the test in 30 of 45 runs beside other tests: the tick rate of two
// half seconds apart differed by more than twice there, and a flooding
// thread that ran only during the flood took ticks from the relay's thread
// by its own use of the CPU, while the relay's thread used 3 to 10 % of a
// core.)

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <thread>
#include <vector>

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
    TcpViewer connection;
    ASSERT_TRUE(connection.Open(relay.tcpPort()));
    ASSERT_TRUE(relay.PumpUntil([&] { return connection.Poll() && connection.HelloSlot(); }, 2s));

    // Where the calm turns' bytes go.
    UdpViewer udpSink;
    ASSERT_TRUE(udpSink.Open(kHostA));
    TcpSink tcpSink;
    ASSERT_TRUE(tcpSink.Open(kHostA));
    TcpViewer toSink;
    ASSERT_TRUE(toSink.Open(tcpSink.port()));
    ASSERT_TRUE(toSink.WaitConnected(2s));

    std::atomic<bool> stop{false};
    std::atomic<bool> flooding{false};
    std::atomic<std::uint64_t> sent{0};
    UdpViewer foreign;
    ASSERT_TRUE(foreign.Open(kHostB));
    const Flood flood = GetParam().flood;
    std::thread flooder([&] {
        std::vector<std::uint8_t> chunk(1400, 0xAB);
        std::uint64_t sends = 0;
        const std::vector<std::uint8_t> registration = RegistrationBytes(0);
        while (!stop) {
            const bool atRelay = flooding;
            bool ok = false;
            switch (flood) {
                case Flood::Connection:
                    ok = (atRelay ? connection : toSink).Send(chunk);
                    break;
                case Flood::JunkDatagrams:
                    ok = foreign.SendTo(atRelay ? relay.udpPort() : udpSink.port(), chunk);
                    break;
                case Flood::ForeignRegistrations:
                    ok = foreign.SendTo(atRelay ? relay.udpPort() : udpSink.port(), registration);
                    break;
            }
            if (ok) {
                sent += atRelay ? 1 : 0;
                // Still far more than the relay reads in a loop turn, but it
                // leaves the other threads a share of a two-core machine.
                if (++sends % 256 == 0) {
                    std::this_thread::sleep_for(100us);
                }
            } else {
                // A full buffer: the relay reads slower than we send (or it
                // is the sink's, which nobody reads).
                std::this_thread::yield();
            }
        }
    });

    streaming.Start();
    relay.StartTicks();
    relay.PumpFor(30ms);
    const std::uint64_t mark = relay.ticks();
    streaming.OpenWindow(mark);
    std::uint64_t calmTicks = 0, floodTicks = 0;
    const auto countTicks = [&](std::uint64_t& count) {
        const std::uint64_t before = relay.ticks();
        relay.PumpFor(100ms);
        count += relay.ticks() - before;
    };
    for (int turn = 0; turn < 5; ++turn) {
        countTicks(calmTicks);
        flooding = true;
        countTicks(floodTicks);
        flooding = false;
        // What the flood left in the buffers is read before the next calm
        // turn: the connection's bytes are all out and the reads stop.
        const auto reads = [&] { return relay.endpoint().reads + relay.endpoint().datagrams; };
        std::uint64_t lastReads = ~0ull;
        for (int rounds = 0; rounds < 400 && (reads() != lastReads || connection.Unsent() > 0);
             ++rounds) {
            lastReads = reads();
            relay.PumpFor(5ms);
        }
    }
    const std::uint64_t owed = relay.ticks() - mark;
    stop = true;
    flooder.join();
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
    ExpectStreamedThroughout(streaming, owed);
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
