// Viewers that come and go by the thousand, politely and rudely, while two
// others stream: slot ids stay unique, every slot and descriptor comes back,
// and the streaming viewers get their frames throughout. And a close and a
// new connection handled in the same loop turn: the newcomer never suffers
// an event meant for the viewer before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/win/MessageLoop.h"
#include "tests/faults/StreamedThroughout.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/Sanitizers.h"
#include "tests/faults/kit/StreamingViewers.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

class Churn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay.Start(0));
        ASSERT_EQ(streaming.Join(relay, 2), "");
        streaming.Start();
        relay.SetAfterTick([this] {
            if (auto broken = relay.CheckSlots(); !broken.empty() && brokenOnTick.empty()) {
                brokenOnTick = broken;
            }
        });
        relay.StartTicks();
        relay.PumpFor(30ms);
    }

    RelayHost relay;
    StreamingViewers streaming;
    std::string brokenOnTick;
};

TEST_F(Churn, ThousandsOfConnectCloseAndResetCycles) {
    const int cycles = kUnderSanitizer ? 2000 : 10000;
    const int baseline = CountOpenDescriptors();
    const std::vector<int> streamingHeld = streaming.slots();
    const std::set<int> streamingSlots(streamingHeld.begin(), streamingHeld.end());
    const std::uint64_t ticksBefore = relay.ticks();
    streaming.OpenWindow(ticksBefore);

    // The churner: opens a viewer, waits for its hello, keeps up to three
    // open at once and drops one at random, by close or by reset in turn;
    // every tenth viewer resets as soon as it is connected.
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::atomic<bool> done{false};
    std::thread churner([&] {
        auto fail = [&](std::string what) {
            std::lock_guard<std::mutex> hold(failuresLock);
            if (failures.size() < 10) {
                failures.push_back(std::move(what));
            }
        };
        std::mt19937 random(7);
        std::vector<TcpViewer> held;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            TcpViewer v;
            if (!v.Open(relay.tcpPort())) {
                fail("cycle " + std::to_string(cycle) + ": cannot connect");
                break;
            }
            if (cycle % 10 == 9) {
                // Gone again before the relay could take it: the relay
                // takes a connection that is already reset, or none.
                WaitWritable(v.fd(), 1s);
                v.Reset();
                continue;
            }
            const auto deadline = std::chrono::steady_clock::now() + 3s;
            while (v.Poll() && !v.HelloSlot() && std::chrono::steady_clock::now() < deadline) {
                WaitReadable(v.fd(), 50ms);
            }
            const auto slot = v.HelloSlot();
            if (!slot) {
                fail("cycle " + std::to_string(cycle) + ": no hello");
                break;
            }
            if (streamingSlots.count(*slot) != 0) {
                fail("a newcomer got a streaming viewer's slot");
            }
            for (const TcpViewer& h : held) {
                if (h.HelloSlot() == slot) {
                    fail("two open viewers hold slot " + std::to_string(*slot));
                }
            }
            held.push_back(std::move(v));
            if (held.size() > 3 || random() % 2 == 0) {
                const std::size_t victim = random() % held.size();
                if (cycle % 2 == 0) {
                    held[victim].Close();
                } else {
                    held[victim].Reset();
                }
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(victim));
            }
        }
        for (TcpViewer& h : held) {
            h.Close();
        }
        done = true;
    });
    const bool finished = relay.PumpUntil([&] { return done.load(); }, 60s);
    churner.join();
    ASSERT_TRUE(finished);
    for (const auto& f : failures) {
        ADD_FAILURE() << f;
    }

    EXPECT_TRUE(relay.PumpUntil(
        [&] { return relay.BusySlots() == 2 && CountOpenDescriptors() == baseline; }, 5s))
        << relay.BusySlots() << " busy slots, " << CountOpenDescriptors() << " descriptors open, "
        << baseline << " at the start";
    EXPECT_EQ(relay.CheckSlots(), "");
    EXPECT_EQ(brokenOnTick, "");
    EXPECT_EQ(relay.RegisteredSlots(), 2);

    const std::uint64_t owed = relay.ticks() - ticksBefore;
    relay.StopTicks();
    streaming.Stop();
    ExpectStreamedThroughout(streaming, owed);
}

// The viewer in a full table's slot leaves and a newcomer arrives; both
// events are waiting when the loop next turns. The newcomer takes the freed
// slot, keeps it when every event has been handled, and gets frames once it
// registers, never before.
TEST_F(Churn, CloseAndConnectInTheSameLoopTurn) {
    std::vector<TcpViewer> others(6);
    for (auto& v : others) {
        ASSERT_TRUE(v.Open(relay.tcpPort()));
        ASSERT_TRUE(relay.PumpUntil([&] { return v.Poll() && v.HelloSlot(); }, 2s));
    }
    ASSERT_EQ(relay.BusySlots(), 8);
    const std::uint64_t ticksBefore = relay.ticks();
    streaming.OpenWindow(ticksBefore);

    enum class Leave { Close, Reset, DataThenClose };
    constexpr Leave kWays[] = {Leave::Close, Leave::Reset, Leave::DataThenClose};
    const int rounds = kUnderSanitizer ? 60 : 150;
    std::mt19937 random(11);
    for (int round = 0; round < rounds; ++round) {
        const std::size_t k = random() % others.size();
        const int slot = *others[k].HelloSlot();
        const ws::SOCKET old = relay.endpoint().m_slots[slot].m_socket;
        switch (kWays[round % 3]) {
            case Leave::Close:
                others[k].Close();
                break;
            case Leave::Reset:
                others[k].Reset();
                break;
            case Leave::DataThenClose:
                others[k].Send(RegistrationBytes(slot));
                others[k].Close();
                break;
        }
        TcpViewer newcomer;
        ASSERT_TRUE(newcomer.Open(relay.tcpPort()));
        // Both events are with the system before the loop runs again.
        std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(relay.PumpUntil([&] { return newcomer.Poll() && newcomer.HelloSlot(); }, 2s))
            << "round " << round;
        EXPECT_EQ(*newcomer.HelloSlot(), slot) << "round " << round;
        // Late events for the old viewer, as a queue may still hold them
        // after its socket was closed: they name a socket that is gone.
        win::PostMessage(relay.window(), WM_SOCKET_TCP, old,
                         ws::WSAMAKESELECTREPLY(ws::FD_READ, 0));
        win::PostMessage(relay.window(), WM_SOCKET_TCP, old,
                         ws::WSAMAKESELECTREPLY(ws::FD_CLOSE, ws::WSAECONNRESET));
        relay.PumpFor(3ms);  // those, and whatever else was queued for the old viewer
        ASSERT_EQ(relay.SlotOfPeerPort(ws::ntohs(newcomer.LocalAddress().port)), slot)
            << "round " << round << ": the newcomer lost its slot";
        ASSERT_EQ(relay.BusySlots(), 8);
        EXPECT_EQ(relay.RegisteredSlots(), 2) << "the old viewer's address outlived it";
        others[k] = std::move(newcomer);
    }

    // The last newcomer registers and streams.
    const std::size_t k = others.size() - 1;
    UdpViewer udp;
    ASSERT_TRUE(udp.Open());
    udp.Register(relay.udpPort(), *others[k].HelloSlot());
    ASSERT_TRUE(relay.PumpUntil([&] { return relay.RegisteredSlots() == 3; }, 2s));
    int frames = 0;  // the condition is looked at many times: it only adds up
    ASSERT_TRUE(relay.PumpUntil([&] { return (frames += udp.Drain()) > 0; }, 2s));

    EXPECT_EQ(relay.CheckSlots(), "");
    EXPECT_EQ(brokenOnTick, "");
    const std::uint64_t owed = relay.ticks() - ticksBefore;
    relay.StopTicks();
    streaming.Stop();
    ExpectStreamedThroughout(streaming, owed);
}

}  // namespace
}  // namespace velunor::faults
