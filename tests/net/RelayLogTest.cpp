// The relay's event lines on stderr: one line per viewer event in its
// fixed shape (a table, one row per event, on real loopback sockets), the
// summaries of what comes in floods, and the limits that keep the log small
// whatever arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/RelayLog.h"
#include "platform/sock/WinSock.h"
#include "platform/win/MessageLoop.h"
#include "tests/kit/RelayHost.h"
#include "tests/kit/Viewers.h"

namespace {

using namespace std::chrono_literals;
using testkit::RelayHost;
using testkit::TcpViewer;
using testkit::UdpViewer;

// The "velunor: " lines written while `run` ran.
std::vector<std::string> LinesOf(const std::function<void()>& run) {
    ::testing::internal::CaptureStderr();
    // The test framework allows one stderr capture at a time, so `run` must not call LinesOf
    // itself.
    run();
    std::istringstream all(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(all, line);) {
        // With start position 0, rfind matches only at the beginning of the line, so other output
        // on stderr is dropped here.
        if (line.rfind("velunor: ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The address keeps its port in network byte order. Unconverted, 50412 (0xC4EC) would read as
// 60612 (0xECC4) on a little-endian machine.
unsigned HostPort(const testkit::PeerAddress& address) {
    return ws::ntohs(address.port);
}

// The slot stays -1 until the hello has told the viewer its number.
struct Viewer {
    TcpViewer tcp;
    UdpViewer udp;
    int slot = -1;
};

// A relay on the kit's host and the viewers that join it.
class LogRig {
public:
    // A constructor cannot use the ASSERT macros, so the result is kept and each test checks
    // `started` itself.
    LogRig() { started = host.Start(0); }

    // Connects a viewer and waits for its hello; null when none came.
    Viewer* Connect() {
        auto viewer = std::make_unique<Viewer>();
        if (!viewer->tcp.Open(host.tcpPort()) || !viewer->udp.Open()) {
            return nullptr;
        }
        // The rig owns the viewer from here on, even if no hello comes. The plain pointer stays
        // good when the vector grows, because only the owning pointers move.
        Viewer* raw = viewer.get();
        viewers.push_back(std::move(viewer));
        host.PumpUntil(
            [raw] {
                raw->tcp.Poll();
                return raw->tcp.HelloSlot().has_value();
            },
            2s);
        raw->slot = raw->tcp.HelloSlot().value_or(-1);
        return raw->slot >= 0 ? raw : nullptr;
    }

    bool Register(Viewer& viewer) {
        if (!viewer.udp.Register(host.udpPort(), viewer.slot)) {
            return false;
        }
        // Waits for the relay's side to show the change, since a sent datagram says nothing about
        // its having been handled. Only the port is compared, not the host.
        return host.PumpUntil([&] { return SlotPort(viewer.slot) == viewer.udp.port(); }, 2s);
    }

    Viewer* Join() {
        Viewer* viewer = Connect();
        return viewer != nullptr && Register(*viewer) ? viewer : nullptr;
    }

    // The callers below ignore the result: if the slot is not freed in time, the expected line is
    // missing and the comparison fails.
    bool WaitFree(int slot) {
        return host.PumpUntil([&] { return !host.net()->m_slots[slot].IsBusy(); }, 2s);
    }

    unsigned SlotPort(int slot) { return ws::ntohs(host.net()->m_slots[slot].m_address.sin_port); }

    RelayHost host;
    bool started = false;
    std::vector<std::unique_ptr<Viewer>> viewers;
};

// One row of the event table. The two steps run under separate captures, so lines from `before`
// never count. When an event cannot be made to happen, `event` returns a text in parentheses,
// which cannot equal a captured line because those all begin with "velunor: ".
struct LineCase {
    const char* name;
    // Brings the relay to where the event happens (no lines looked at).
    std::function<bool(LogRig&)> before;
    // Makes the event happen and waits for the relay to handle it; the
    // expected lines.
    std::function<std::vector<std::string>(LogRig&)> event;
};

const LineCase kLineCases[] = {
    {"Join", [](LogRig&) { return true; },
     [](LogRig& rig) -> std::vector<std::string> {
         Viewer* viewer = rig.Connect();
         if (viewer == nullptr) {
             return {"(no hello)"};
         }
         // The system picks the viewer's port, so the expected line is built from the socket. The
         // slot is 0 because the rig is new and this is its first viewer.
         return {"velunor: viewer 127.0.0.1:" +
                 std::to_string(HostPort(viewer->tcp.LocalAddress())) + " took slot 0"};
     }},
    {"Register", [](LogRig& rig) { return rig.Connect() != nullptr; },
     [](LogRig& rig) -> std::vector<std::string> {
         Viewer& viewer = *rig.viewers[0];
         if (!rig.Register(viewer)) {
             return {"(not registered)"};
         }
         // The same registration again changes nothing and says nothing.
         viewer.udp.Register(rig.host.udpPort(), viewer.slot);
         // A fixed wait, because a repeated registration changes nothing in the slot that could be
         // waited for.
         rig.host.PumpFor(50ms);
         return {"velunor: slot 0 registered UDP port " + std::to_string(viewer.udp.port())};
     }},
    {"Leave", [](LogRig& rig) { return rig.Join() != nullptr; },
     [](LogRig& rig) -> std::vector<std::string> {
         rig.viewers[0]->tcp.Close();
         // Pumping until the slot is free keeps the capture open while the relay handles the
         // close.
         rig.WaitFree(0);
         return {"velunor: slot 0 left (connection closed)"};
     }},
    {"Reset", [](LogRig& rig) { return rig.Join() != nullptr; },
     [](LogRig& rig) -> std::vector<std::string> {
         rig.viewers[0]->tcp.Reset();
         rig.WaitFree(0);
         return {"velunor: slot 0 left (connection reset)"};
     }},
    // The close event the socket layer posts when keep-alive gives a
    // connection up (its real path runs in the slow vanished-host test).
    {"KeepAliveFree", [](LogRig& rig) { return rig.Join() != nullptr; },
     [](LogRig& rig) -> std::vector<std::string> {
         const ws::SOCKET socket = rig.host.net()->m_slots[0].m_socket;
         // The viewer's own connection stays open, so the slot is freed by this posted event
         // alone. It is handled when WaitFree pumps.
         win::PostMessage(rig.host.window(), velunor::WM_SOCKET_TCP, socket,
                          ws::WSAMAKESELECTREPLY(ws::FD_CLOSE, ws::WSAETIMEDOUT));
         rig.WaitFree(0);
         return {"velunor: slot 0 freed (host gone: keep-alive)"};
     }},
    {"FullHouse",
     [](LogRig& rig) {
         // Takes every slot, so that the next viewer finds none free.
         for (int i = 0; i < velunor::MAX_CLIENTS; ++i) {
             if (rig.Connect() == nullptr) {
                 return false;
             }
         }
         return true;
     },
     [](LogRig& rig) -> std::vector<std::string> {
         TcpViewer ninth;
         ninth.Open(rig.host.tcpPort());
         // The eight viewers of `before` are counted already, so this turns true at the ninth
         // accept. The 8 has to follow MAX_CLIENTS.
         rig.host.PumpUntil([&] { return rig.host.endpoint().accepts > 8; }, 2s);
         // Gives a second line time to show up, as exactly one is expected.
         rig.host.PumpFor(20ms);
         return {"velunor: full house: a viewer waits"};
     }},
};

class EventLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(EventLine, OneLineInItsShape) {
    LogRig rig;
    ASSERT_TRUE(rig.started);
    std::vector<std::string> expected;
    bool ready = false;
    // Captured only to throw away the lines of the preparation.
    LinesOf([&] { ready = GetParam().before(rig); });
    ASSERT_TRUE(ready);
    // The rig outlives this capture, so whatever its destruction writes is not compared.
    const std::vector<std::string> lines = LinesOf([&] { expected = GetParam().event(rig); });
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Relay, EventLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& param) {
                             return std::string(param.param.name);
                         });

// The summaries' counts, from lines "velunor: <what>: <count>".
std::vector<unsigned long long> CountsOf(const std::vector<std::string>& lines,
                                         const std::string& what) {
    std::vector<unsigned long long> counts;
    const std::string head = "velunor: " + what + ": ";
    for (const std::string& line : lines) {
        // substr throws when its start lies beyond the end, so the start is limited to the line's
        // length. A shorter line gives an empty count, which the next test drops.
        const std::string count = line.substr(std::min(head.size(), line.size()));
        if (line.rfind(head, 0) == 0 && !count.empty() &&
            count.find_first_not_of("0123456789") == std::string::npos) {
            counts.push_back(std::stoull(count));
        }
    }
    return counts;
}

TEST(JunkFlood, TenThousandDatagramsGiveAFewSummaryLines) {
    constexpr int kJunk = 10000;
    std::uint64_t handled = 0;
    std::vector<std::string> lines = LinesOf([&] {
        LogRig rig;
        ASSERT_TRUE(rig.started);
        UdpViewer sender;
        ASSERT_TRUE(sender.Open());
        const std::vector<std::uint8_t> junk = {0x12, 0x34, 0x56, 0x78, 0x9a};
        for (int sent = 0; sent < kJunk; ++sent) {
            sender.SendTo(rig.host.udpPort(), junk);
            // Sends in batches of 50: after the datagram with index 49 the relay must have read
            // 50, after index 99 it must have read 100. If one is lost the wait ends after its
            // second and the flood goes on.
            if (sent % 50 == 49) {
                // Let the relay read them before the receive buffer fills.
                const std::uint64_t target = static_cast<std::uint64_t>(sent) + 1;
                rig.host.PumpUntil([&] { return rig.host.endpoint().datagrams >= target; }, 1s);
            }
        }
        rig.host.PumpUntil([&] { return rig.host.endpoint().datagrams >= kJunk; }, 2s);
        // Copied out while the rig still exists; it is destroyed when this function ends, inside
        // the capture, so its last summary is among the lines.
        handled = rig.host.endpoint().datagrams;
        // The relay goes here, with what waits for its summary.
    });
    const auto counts = CountsOf(lines, "junk datagrams ignored");
    // CountsOf skips lines of another shape, so equal sizes mean that nothing but junk summaries
    // was written.
    EXPECT_EQ(counts.size(), lines.size()) << ::testing::PrintToString(lines);
    EXPECT_GE(counts.size(), 1u);
    // The first summary comes at once and the last when the relay goes; the third leaves room for
    // a flood that takes more than ten seconds.
    EXPECT_LE(counts.size(), 3u) << ::testing::PrintToString(lines);
    unsigned long long total = 0;
    for (const auto count : counts) {
        total += count;
    }
    EXPECT_EQ(total, handled) << "every junk datagram the relay read is counted once";
    EXPECT_GT(handled, kJunk * 9u / 10u) << "loopback lost most of the flood";
}

TEST(RefusedRegistrations, SummarisedWithTheirCount) {
    std::vector<std::string> lines = LinesOf([&] {
        LogRig rig;
        ASSERT_TRUE(rig.started);
        UdpViewer sender;
        ASSERT_TRUE(sender.Open());
        // Slots that hold no viewer, and one past the table.
        for (const int slot : {0, 3, 7, 8, 200}) {
            sender.Register(rig.host.udpPort(), slot);
        }
        // All five must be handled before the rig is destroyed, or the final summary would count
        // fewer than 4.
        rig.host.PumpUntil([&] { return rig.host.endpoint().datagrams >= 5; }, 2s);
    });
    const auto counts = CountsOf(lines, "registrations refused");
    ASSERT_EQ(counts.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(counts[0], 1u) << "the first one at once";
    EXPECT_EQ(counts[1], 4u) << "the rest when the relay goes";
}

// A log on a clock of the test's own.
class ClockedLog : public ::testing::Test {
protected:
    // The log takes a plain function as its clock, so both this and the time it returns are
    // static.
    static velunor::CRelayLog::Clock::time_point Now() { return s_now; }
    void SetUp() override {
        // The time is shared by the tests of this fixture, so each one sets it back to the same
        // start.
        s_now = velunor::CRelayLog::Clock::time_point{} + 1h;
        log = std::make_unique<velunor::CRelayLog>();
        log->SetClockForTest(&Now);
    }
    void TearDown() override {
        // A log that still holds counts may write them as it goes; the capture keeps them out of
        // the test output. For a test that already reset the log this does nothing.
        LinesOf([&] { log.reset(); });
        // Quiet belongs to the class and not to one log, so it would carry over into the next
        // test.
        velunor::CRelayLog::SetQuiet(false);
    }
    static void Advance(std::chrono::milliseconds step) { s_now += step; }

    static inline velunor::CRelayLog::Clock::time_point s_now{};
    std::unique_ptr<velunor::CRelayLog> log;
};

TEST_F(ClockedLog, ASummaryKindWritesAtMostOnceInTenSeconds) {
    std::vector<std::string> lines = LinesOf([&] {
        // 100 a second for 25 s, polled as the ticks poll.
        for (int i = 0; i < 2500; ++i) {
            log->JunkDatagram();
            log->Poll();
            Advance(10ms);
        }
    });
    // At once (the first), at 10 s and at 20 s (the 1000 since each).
    EXPECT_EQ(lines, (std::vector<std::string>{"velunor: junk datagrams ignored: 1",
                                               "velunor: junk datagrams ignored: 1000",
                                               "velunor: junk datagrams ignored: 1000"}));
    // The last 499 come when their 10 s are up, from Poll alone.
    lines = LinesOf([&] {
        // At 29 s only 9 s have passed since the last summary, so Poll must stay silent.
        Advance(4s);
        log->Poll();
    });
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    lines = LinesOf([&] {
        // At 30 s the ten seconds are up.
        Advance(1s);
        log->Poll();
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"velunor: junk datagrams ignored: 499"}));
}

TEST_F(ClockedLog, KindsAreCountedApart) {
    const std::vector<std::string> lines = LinesOf([&] {
        log->JunkDatagram();
        log->RefusedRegistration();
        log->JunkRead();
        // The first read is written at once and this second one waits, so it appears only when the
        // log is destroyed. The other kinds have nothing waiting and add no line then.
        log->JunkRead();
        log.reset();
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"velunor: junk datagrams ignored: 1",
                                               "velunor: registrations refused: 1",
                                               "velunor: junk on viewer connections ignored: 1",
                                               "velunor: junk on viewer connections ignored: 1"}));
}

TEST_F(ClockedLog, ViewerLinesBeyondTheBurstAreHeldBackAndCounted) {
    ws::SOCKADDR_IN peer{};
    peer.sin_family = ws::AF_INET;
    peer.sin_addr.s_addr = ws::htonl(0xC0000207);  // 192.0.2.7
    peer.sin_port = ws::htons(50412);
    std::vector<std::string> lines = LinesOf([&] {
        // The clock stands still, so 64 lines use up the burst and 936 are held back. The first of
        // those is reported at once as 1, and the other 935 wait for the next summary.
        for (int i = 0; i < 1000; ++i) {
            log->ViewerTookSlot(peer, 3);
        }
    });
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(velunor::CRelayLog::kLineBurst) + 1);
    EXPECT_EQ(lines[0], "velunor: viewer 192.0.2.7:50412 took slot 3");
    EXPECT_EQ(lines.back(), "velunor: viewer event lines held back: 1");
    // One line a second comes back.
    lines = LinesOf([&] {
        Advance(3s);
        // Three seconds have earned three lines, so 7 of these 10 are held back and join the 935
        // that wait, making 942.
        for (int i = 0; i < 10; ++i) {
            log->SlotClosed(3, 0);
        }
        // Brings the clock to 13 s, past the ten seconds since the first held-back summary, so
        // Poll may write the next one.
        Advance(10s);
        log->Poll();
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "velunor: slot 3 left (connection closed)",
                         "velunor: slot 3 left (connection closed)",
                         "velunor: slot 3 left (connection closed)",
                         "velunor: viewer event lines held back: " + std::to_string(999 - 64 + 7),
                     }));
}

// The metrics' counters take every event, whether its line is written,
// summarised later or held back, and quiet or not.
TEST_F(ClockedLog, CountersTakeEveryEventWrittenOrNot) {
    velunor::RelayCounters counters;
    log->SetCounters(&counters);
    velunor::CRelayLog::SetQuiet(true);
    ws::SOCKADDR_IN peer{};
    peer.sin_family = ws::AF_INET;
    LinesOf([&] {
        for (int i = 0; i < 100; ++i) {
            log->ViewerTookSlot(peer, 1);
        }
        // Full-house lines draw on the same burst as the viewer lines, while junk datagrams do
        // not. That makes 105 lines asked for with the clock standing still, of which 64 pass and
        // 41 are held back.
        for (int i = 0; i < 5; ++i) {
            log->JunkDatagram();
            log->FullHouse();
        }
        log->RefusedRegistration();
        log->RefusedRegistration();
        log->JunkRead();
    });
    EXPECT_EQ(counters.viewersJoined.load(), 100u);
    EXPECT_EQ(counters.fullHouse.load(), 5u);
    EXPECT_EQ(counters.junkDatagrams.load(), 5u);
    EXPECT_EQ(counters.refusedRegistrations.load(), 2u);
    EXPECT_EQ(counters.junkReads.load(), 1u);
    // The burst of 64 lines, then one a second: the rest held back.
    EXPECT_EQ(counters.linesHeldBack.load(), 100u + 5u - 64u);
    // The counters are local to this test and the log lives on until TearDown, so the log must let
    // go of them first.
    log->SetCounters(nullptr);
}

TEST_F(ClockedLog, QuietWritesNothing) {
    velunor::CRelayLog::SetQuiet(true);
    const std::vector<std::string> lines = LinesOf([&] {
        log->SlotClosed(1, ws::WSAECONNRESET);
        log->FullHouse();
        log->JunkDatagram();
        // Destroyed inside the capture, so that a last summary written by the destructor would be
        // caught as well.
        log.reset();
    });
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}

}  // namespace
