// The endpoint's message routing, its start and its destruction, and the
// gap between its ticks.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/win/Messages.h"
#include "tests/net/Relay.h"

namespace relaytest {
namespace {

// Records which handler ran, with what, and touches no socket.
class RecordingEndpoint : public velunor::CNetEndpoint {
public:
    // One handler call as the endpoint made it, with all three arguments kept so that a test can
    // tell whether routing passed them on unchanged.
    struct Call {
        std::string handler;
        win::HWND window;
        win::WPARAM wParam;
        win::LPARAM lParam;
    };

    bool OnAccept(win::HWND w, win::WPARAM p, win::LPARAM l) override {
        return Record("OnAccept", w, p, l);
    }
    bool OnConnect(win::HWND w, win::WPARAM p, win::LPARAM l) override {
        return Record("OnConnect", w, p, l);
    }
    bool OnClose(win::HWND w, win::WPARAM p, win::LPARAM l) override {
        return Record("OnClose", w, p, l);
    }
    bool OnReceive(win::HWND w, win::WPARAM p, win::LPARAM l) override {
        return Record("OnReceive", w, p, l);
    }
    bool OnReceiveFrom(win::HWND w, win::WPARAM p, win::LPARAM l) override {
        return Record("OnReceiveFrom", w, p, l);
    }

    std::vector<Call> calls;

private:
    bool Record(const char* handler, win::HWND w, win::WPARAM p, win::LPARAM l) {
        calls.push_back(Call{handler, w, p, l});
        return false;  // the routing's result must not depend on it
    }
};

// Each row sends one message to a new endpoint. HandleSocketMessage must return true exactly when
// the row names a handler, even though the recording handlers themselves return false.
TEST(RoutingTest, SocketMessagesReachTheirHandlers) {
    using velunor::WM_SOCKET_TCP;
    using velunor::WM_SOCKET_UDP;
    struct Case {
        win::UINT message;
        win::LPARAM lParam;
        const char* handler;  // null: none
    };
    // The event goes into the low word of lParam and the error into the high word, so a close with
    // WSAECONNRESET (10054, 0x2746) becomes 0x27460020. The event constants are wider than a WORD,
    // hence the casts.
    const auto reply = [](long event, int error) {
        return ws::WSAMAKESELECTREPLY(static_cast<ws::WORD>(event), static_cast<ws::WORD>(error));
    };
    // An error code does not change the route: the handler still runs and finds the error in
    // lParam. The event word is matched as a whole, so FD_READ and FD_CLOSE together reach no
    // handler. A message other than the two socket ones is refused even when its lParam reads as
    // FD_READ.
    const Case cases[] = {
        {WM_SOCKET_TCP, reply(ws::FD_READ, 0), "OnReceive"},
        {WM_SOCKET_TCP, reply(ws::FD_ACCEPT, 0), "OnAccept"},
        {WM_SOCKET_TCP, reply(ws::FD_CONNECT, 0), "OnConnect"},
        {WM_SOCKET_TCP, reply(ws::FD_CLOSE, 0), "OnClose"},
        {WM_SOCKET_TCP, reply(ws::FD_CLOSE, ws::WSAECONNRESET), "OnClose"},
        {WM_SOCKET_TCP, reply(ws::FD_READ, ws::WSAENETDOWN), "OnReceive"},
        {WM_SOCKET_TCP, reply(ws::FD_WRITE, 0), nullptr},
        {WM_SOCKET_TCP, reply(ws::FD_OOB, 0), nullptr},
        {WM_SOCKET_TCP, reply(ws::FD_READ | ws::FD_CLOSE, 0), nullptr},
        {WM_SOCKET_TCP, reply(0, 0), nullptr},
        {WM_SOCKET_UDP, reply(ws::FD_READ, 0), "OnReceiveFrom"},
        {WM_SOCKET_UDP, reply(ws::FD_READ, ws::WSAEMSGSIZE), "OnReceiveFrom"},
        {WM_SOCKET_UDP, reply(ws::FD_CLOSE, 0), nullptr},
        {WM_SOCKET_UDP, reply(ws::FD_ACCEPT, 0), nullptr},
        {win::WM_TIMER, reply(ws::FD_READ, 0), nullptr},
        {win::WM_USER + 102, reply(ws::FD_READ, 0), nullptr},
    };
    auto* window = reinterpret_cast<win::HWND>(std::uintptr_t{0x1234});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + "/" + std::to_string(c.lParam));
        // A new recorder for each row, so that `calls` holds this row's calls only.
        RecordingEndpoint endpoint;
        // The wParam must arrive whole: cut to 16 bits, 0x40000010 would be recorded as 0x10 and
        // the comparison below would fail.
        const bool handled = endpoint.HandleSocketMessage(window, c.message, 0x40000010, c.lParam);
        EXPECT_EQ(handled, c.handler != nullptr);
        if (c.handler == nullptr) {
            EXPECT_TRUE(endpoint.calls.empty());
            continue;
        }
        // An assertion that ends the test, because the lines after it read calls[0].
        ASSERT_EQ(endpoint.calls.size(), 1u);
        EXPECT_EQ(endpoint.calls[0].handler, c.handler);
        EXPECT_EQ(endpoint.calls[0].window, window);
        EXPECT_EQ(endpoint.calls[0].wParam, 0x40000010u);
        EXPECT_EQ(endpoint.calls[0].lParam, c.lParam);
    }
}

TEST(StartTest, ConstructionTouchesNothingAndStartNumbersTheSlots) {
    velunor::CRelayEndpoint endpoint;
    EXPECT_EQ(endpoint.m_window, nullptr);
    EXPECT_EQ(endpoint.m_ownId, -1);
    EXPECT_EQ(endpoint.m_tcp.m_socket, 0u);
    EXPECT_EQ(endpoint.m_udp.m_socket, 0u);
    for (velunor::CClientSlot& slot : endpoint.m_slots) {
        EXPECT_FALSE(slot.IsBusy());
        EXPECT_FALSE(slot.IsRegistered());
        // A wrong number on purpose: finding 0, 1, 2 and so on after Start proves that Start wrote
        // the ids, and that they were not left over from construction.
        slot.m_id = 99;
    }
    // Declared after the endpoint it points to, so it is destroyed first and never routes a
    // message to a dead endpoint.
    RoutingWindow window(&endpoint);
    ASSERT_TRUE(endpoint.Start(window.Handle(), 0));
    EXPECT_EQ(endpoint.m_window, window.Handle());
    for (int i = 0; i < velunor::MAX_CLIENTS; ++i) {
        EXPECT_EQ(endpoint.m_slots[i].m_id, i);
    }
    // Start was given port 0, which lets the system choose, so the test can only ask that both
    // sockets ended up with some port.
    EXPECT_NE(LocalPort(endpoint.m_tcp.m_socket), 0);
    EXPECT_NE(LocalPort(endpoint.m_udp.m_socket), 0);
}

// The test's own use of the socket library: if an endpoint ended a use it
// never began, this one would be gone.
class OwnUse {
public:
    OwnUse() {
        ws::WSADATA data{};
        started_ = ws::WSAStartup(ws::MAKEWORD(2, 2), &data) == 0;
    }
    // True when exactly this use was still open.
    bool EndAndCheckItWasTheLast() {
        // The socket library counts its uses. The first cleanup ends this object's use and the
        // second must fail because none is left. A use the endpoint left open would make the
        // second succeed; one ended too often would make the first fail. This uses the object up,
        // so call it once.
        const bool ended = ws::WSACleanup() == 0;
        return started_ && ended && ws::WSACleanup() == ws::SOCKET_ERROR;
    }

private:
    bool started_ = false;
};

TEST(StartTest, PortHeldByAnotherSocket) {
    struct Case {
        const char* name;
        bool stream;
        const char* line;
    };
    const Case cases[] = {
        {"tcp port held", true, "velunor: cannot listen on TCP port "},
        {"udp port held", false, "velunor: cannot bind UDP port "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::PortHolder holder(c.stream, 0, c.stream);
        ASSERT_TRUE(holder.Holding());
        if (!c.stream) {
            // The TCP side must be free at the same number.
            peers::PortHolder probe(true, holder.Port(), false);
            // When something else has that TCP number the row is passed over, because Start would
            // then fail on TCP and never get to UDP. The probe's scope ends before Start needs the
            // port.
            if (!probe.Holding()) {
                continue;
            }
        }
        // Opened before the endpoint exists, so that the count includes a use the endpoint had no
        // part in.
        OwnUse own;
        auto endpoint = std::make_unique<velunor::CRelayEndpoint>();
        auto window = std::make_unique<RoutingWindow>(endpoint.get());
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(endpoint->Start(window->Handle(), holder.Port()));
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, c.line + std::to_string(holder.Port()) + ": address already in use\n");
        EXPECT_EQ(endpoint->m_udp.m_socket, 0u) << "the UDP channel is not opened";
        // Start opens TCP before UDP. A failure on TCP leaves no socket behind, while a failure on
        // UDP leaves the TCP socket in place until the endpoint is destroyed.
        EXPECT_EQ(endpoint->m_tcp.m_socket != 0, !c.stream);
        // The window goes first because it holds a plain pointer to the endpoint. Both must be
        // gone before the uses are counted.
        window.reset();
        endpoint.reset();
        EXPECT_TRUE(own.EndAndCheckItWasTheLast()) << "the failed start's use was ended";
    }
}

TEST(StartTest, DeletingAnEndpointThatNeverStartedEndsNoUse) {
    OwnUse own;
    // A live socket as a witness: had the destructor ended the only open use, the getsockopt call
    // below would fail.
    const ws::SOCKET mine = ws::socket(ws::AF_INET, ws::SOCK_DGRAM, 0);
    ASSERT_NE(mine, ws::INVALID_SOCKET);
    delete new velunor::CRelayEndpoint();
    int type = 0;
    int length = sizeof(type);
    EXPECT_EQ(
        ws::getsockopt(mine, ws::SOL_SOCKET, ws::SO_TYPE, reinterpret_cast<char*>(&type), &length),
        0)
        << "nothing of the test's was closed";
    EXPECT_EQ(ws::closesocket(mine), 0);
    EXPECT_TRUE(own.EndAndCheckItWasTheLast());
}

TEST(StartTest, PortNumberKeepsItsLow16Bits) {
    constexpr unsigned port = 1000;
    if (!peers::MayBindLowPorts()) {
        GTEST_SKIP() << "binding port 1000 is not permitted here";
    }
    {
        // Both holders live only in this block, so the port is free again by the time the relay
        // starts.
        peers::PortHolder tcp(true, port, false);
        peers::PortHolder udp(false, port, false);
        if (!tcp.Holding() || !udp.Holding()) {
            GTEST_SKIP() << "port 1000 is busy";
        }
    }
    // 1000 + 65536 is 66536, whose low 16 bits are 1000 again.
    Relay relay(std::make_unique<velunor::CRelayEndpoint>(), port + 65536);
    ASSERT_TRUE(relay.Started());
    EXPECT_EQ(relay.TcpPort(), port);
    EXPECT_EQ(relay.UdpPort(), port);
}

TEST(StartTest, LowPortWithoutTheCapabilityIsExplained) {
    std::string errors;
    // The function returns 1 when Start succeeds, so the status 0 expected below means that the
    // port was refused.
    const int status = peers::RunWithoutLowPorts(
        [] {
            velunor::CRelayEndpoint endpoint;
            RoutingWindow window(&endpoint);
            return endpoint.Start(window.Handle(), 1) ? 1 : 0;
        },
        &errors);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors,
              "velunor: cannot listen on TCP port 1: permission denied (ports below 1024 need "
              "CAP_NET_BIND_SERVICE)\n");
}

// The service counts a late tick by the gap between the last two ticks'
// BeginTick calls: none until the second, then the time between them.
TEST(TickGapTest, IsTheTimeBetweenTheLastTwoTicks) {
    using Clock = std::chrono::steady_clock;
    velunor::CNetEndpoint endpoint;
    // Taken before the first tick, so that `most` is an upper bound for the gap however slowly the
    // machine runs.
    const Clock::time_point before = Clock::now();
    endpoint.BeginTick();
    EXPECT_EQ(endpoint.TickGap(), Clock::duration::zero()) << "one tick has no gap";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    endpoint.BeginTick();
    const Clock::duration most = Clock::now() - before;
    EXPECT_GE(endpoint.TickGap(), std::chrono::milliseconds(20));
    EXPECT_LE(endpoint.TickGap(), most);
    // The third tick follows with no sleep. The 20 ms slept earlier belong to the previous gap, so
    // they are taken off the total to give the upper bound for this one.
    endpoint.BeginTick();
    EXPECT_LE(endpoint.TickGap(), Clock::now() - before - std::chrono::milliseconds(20))
        << "the gap is the last two ticks', not the time since the first";
}

}  // namespace
}  // namespace relaytest
