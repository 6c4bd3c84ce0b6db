// Viewers taking and leaving slots: hellos, slot order and reuse, the full
// house, closes, and the listener surviving accept failures.

#include <gtest/gtest.h>

#include "platform/sock/FaultHooks.h"
#include "platform/win/Pump.h"
#include "tests/net/Relay.h"

namespace relaytest {
namespace {

// The hello a viewer of slot `id` must get; slot 3 gives FF FF 03 00.
Bytes Hello(int id) {
    return Bytes{0xFF, 0xFF, static_cast<std::uint8_t>(id), 0x00};
}

TEST(SlotsTest, HellosNameTheLowestFreeSlot) {
    Relay relay;
    ASSERT_TRUE(relay.Started());
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int id = 0; id < 3; ++id) {
        viewers.push_back(relay.Connect());
        EXPECT_EQ(relay.WaitHello(*viewers.back()), Hello(id));
        EXPECT_TRUE(relay.Endpoint().m_slots[id].IsBusy());
    }
    // Slot 0 leaves while 1 and 2 stay: the next viewer gets 0, then one
    // leaving slot 1 makes room for the one after.
    for (int leaving : {0, 1}) {
        // Slot 3 is free as well in both rounds, so getting the slot that was just left shows that
        // the lowest one is chosen. Slot 0 is taken again before slot 1 is left.
        SCOPED_TRACE(leaving);
        viewers[leaving]->tcp->Close();
        ASSERT_TRUE(relay.PumpUntilFree(leaving));
        viewers[leaving] = relay.Connect();
        EXPECT_EQ(relay.WaitHello(*viewers[leaving]), Hello(leaving));
    }
    // Five viewers have connected in all, and none was put past slot 2.
    EXPECT_FALSE(relay.Endpoint().m_slots[3].IsBusy());
}

TEST(SlotsTest, FullHouseLeavesTheNinthWaitingUntilASlotFrees) {
    Relay relay;
    ASSERT_TRUE(relay.Started());
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int id = 0; id < velunor::MAX_CLIENTS; ++id) {
        viewers.push_back(relay.Join());
        ASSERT_NE(viewers.back(), nullptr) << "viewer " << id;
    }
    auto ninth = relay.Connect();
    ASSERT_TRUE(ninth->tcp->Connected());
    // The connection stands although no slot is free, so only the missing hello shows that the
    // viewer waits. The short limit matters because this wait is expected to run out.
    EXPECT_TRUE(relay.WaitHello(*ninth, 300ms).empty()) << "no slot, no hello";

    // Slot 3 is now the only free one, so the ninth must get it, and on the connection it already
    // has.
    viewers[3]->tcp->Close();
    EXPECT_EQ(relay.WaitHello(*ninth), Hello(3));
    EXPECT_TRUE(relay.Endpoint().m_slots[3].IsBusy());

    // And the endpoint goes on taking viewers as slots free.
    auto tenth = relay.Connect();
    // The ninth filled the house again, so the tenth was waiting before slot 5 came free.
    viewers[5]->tcp->Close();
    EXPECT_EQ(relay.WaitHello(*tenth), Hello(5));
}

TEST(SlotsTest, CloseEventsFreeTheSlotCleanOrReset) {
    struct Case {
        const char* name;
        bool reset;
    };
    for (const Case& c : {Case{"orderly close", false}, Case{"reset", true}}) {
        SCOPED_TRACE(c.name);
        Relay relay;
        auto viewer = relay.Join();
        ASSERT_NE(viewer, nullptr);
        // Registering first gives the later IsRegistered check a meaning: freeing the slot must
        // also clear its registration.
        ASSERT_TRUE(relay.Register(*viewer, 0));
        c.reset ? viewer->tcp->Reset() : viewer->tcp->Close();
        ASSERT_TRUE(relay.PumpUntilFree(0));
        EXPECT_FALSE(relay.Endpoint().m_slots[0].IsRegistered());
        auto next = relay.Connect();
        EXPECT_EQ(relay.WaitHello(*next), Hello(0));
    }
}

TEST(SlotsTest, CloseEventNamingNoSlotChangesNothing) {
    Relay relay;
    auto viewer = relay.Join();
    ASSERT_NE(viewer, nullptr);
    const ws::SOCKET held = relay.Endpoint().m_slots[0].m_socket;
    for (win::WPARAM socket :
         {win::WPARAM{0}, win::WPARAM{12345}, win::WPARAM{held} + (win::WPARAM{1} << 32)}) {
        SCOPED_TRACE(socket);
        // Called directly, not posted, so the slots can be checked as soon as it returns. The
        // third value equals the held socket in its low 32 bits and differs above them; a lookup
        // that cut the parameter to 32 bits would free slot 0.
        relay.Endpoint().HandleSocketMessage(relay.Window(), velunor::WM_SOCKET_TCP, socket,
                                             ws::WSAMAKESELECTREPLY(ws::FD_CLOSE, 0));
        EXPECT_EQ(relay.Endpoint().m_slots[0].m_socket, held);
        for (int id = 1; id < velunor::MAX_CLIENTS; ++id) {
            EXPECT_FALSE(relay.Endpoint().m_slots[id].IsBusy());
        }
    }
    // Pumps first, so that a close sent by the relay could reach the viewer before the check.
    relay.Settle(50ms);
    EXPECT_TRUE(viewer->tcp->Poll()) << "the viewer is still connected";
}

TEST(SlotsTest, ViewerConnectionsHaveKeepAlive) {
    Relay relay;
    auto viewer = relay.Join();
    ASSERT_NE(viewer, nullptr);
    int on = 0;
    // getsockopt reads the buffer size from here and writes the used size back, so it must be set
    // before the call.
    int length = sizeof(on);
    ASSERT_EQ(ws::getsockopt(relay.Endpoint().m_slots[0].m_socket, ws::SOL_SOCKET, ws::SO_KEEPALIVE,
                             reinterpret_cast<char*>(&on), &length),
              0);
    EXPECT_NE(on, 0);
}

// Errors of one connection, or of resources that have run out, must leave the listener open;
// errors that mean the listening socket itself is unusable must close it. Each case has its own
// relay, so a closed listener can't affect the next one.
TEST(SlotsTest, AcceptFailuresCloseTheListenerOnlyWhenItIsBroken) {
    struct Case {
        int error;
        bool keepsListening;
    };
    const Case cases[] = {
        {ws::WSAECONNRESET, true}, {ws::WSAECONNABORTED, true}, {ws::WSAEMFILE, true},
        {ws::WSAENOBUFS, true},    {ws::WSAEINVAL, false},      {ws::WSAENOTSOCK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Relay relay;
        ASSERT_TRUE(relay.Started());
        const std::uint16_t port = relay.TcpPort();
        ws::InjectAcceptFailure(c.error);
        auto gaveUp = relay.Connect();
        EXPECT_TRUE(relay.WaitHello(*gaveUp, 300ms).empty());
        // Ends the injected failure so that the next viewer meets a working accept.
        ws::InjectAcceptFailure(0);
        EXPECT_FALSE(relay.Endpoint().m_slots[0].IsBusy());
        EXPECT_EQ(relay.Endpoint().m_tcp.m_socket != 0, c.keepsListening);
        if (c.keepsListening) {
            Viewer next(port);
            EXPECT_EQ(relay.WaitHello(next), Hello(0));
        }
    }
}

TEST(SlotsTest, ViewerIsTakenOnceDescriptorsAreFreeAgain) {
    Relay relay;
    ASSERT_TRUE(relay.Started());
    // Connected before the descriptors are used up, because the viewer's own socket needs one.
    auto viewer = std::make_unique<peers::TcpPeer>(relay.TcpPort());
    ASSERT_TRUE(viewer->Connected());
    peers::DescriptorExhaustion exhaustion;
    ASSERT_TRUE(exhaustion.Active());
    const auto cpuBefore = peers::ProcessCpuTime();
    relay.Settle(400ms);
    // An accept event that came back at once after each failure would keep the thread busy for
    // much of the 400 ms. Processor time shows this where elapsed time would not.
    EXPECT_LT(peers::ProcessCpuTime() - cpuBefore, 200ms) << "accept events in a loop";
    EXPECT_FALSE(relay.Endpoint().m_slots[0].IsBusy());
    EXPECT_NE(relay.Endpoint().m_tcp.m_socket, 0u);

    // The viewer does not connect again: the relay must take the connection that has been waiting.
    exhaustion.Release();
    EXPECT_TRUE(win::PumpUntil(
        [&] {
            viewer->Poll();
            return viewer->Received().size() >= 4;
        },
        1s));
    EXPECT_EQ(viewer->Received(), Hello(0));
}

TEST(SlotsTest, DeletingTheEndpointEndsEveryViewerAndFreesThePorts) {
    auto relay = std::make_unique<Relay>();
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 3; ++i) {
        viewers.push_back(relay->Join());
        ASSERT_NE(viewers.back(), nullptr);
    }
    // Both ports are read while the relay still exists, for the checks after it is gone.
    const std::uint16_t tcpPort = relay->TcpPort();
    const std::uint16_t udpPort = relay->UdpPort();
    relay.reset();
    for (auto& viewer : viewers) {
        // Poll turns false once the viewer has seen its connection end.
        EXPECT_TRUE(win::PumpUntil([&] { return !viewer->tcp->Poll(); }, 2s));
    }
    // The closed connections linger in TIME_WAIT, which a new listener of
    // the socket layer may pass; the datagram port is plainly free.
    peers::PortHolder udp(false, udpPort, false);
    EXPECT_TRUE(udp.Holding());
    // WinSock needs a successful WSAStartup before the raw calls below. The test makes its own,
    // paired with the WSACleanup at the end, and so does not lean on the deleted relay's.
    ws::WSADATA data{};
    ASSERT_EQ(ws::WSAStartup(ws::MAKEWORD(2, 2), &data), 0);
    const ws::SOCKET again = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
    const ws::SOCKADDR_IN address = testkit::layer::LoopbackAddress(tcpPort);
    EXPECT_EQ(ws::bind(again, reinterpret_cast<const ws::SOCKADDR*>(&address), sizeof(address)), 0);
    EXPECT_EQ(ws::listen(again, 0), 0);
    ws::closesocket(again);
    ws::WSACleanup();
}

}  // namespace
}  // namespace relaytest
