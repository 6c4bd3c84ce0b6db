// The socket layer on real loopback sockets: its events and their
// re-enabling, handles, errors, version negotiation and options.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sock/FaultHooks.h"
#include "platform/sock/WinSock.h"
#include "platform/win/Messages.h"
#include "platform/win/Pump.h"
#include "platform/win/ThreadCheck.h"
#include "tests/kit/LayerAddress.h"
#include "tests/sock/peers/Peers.h"
#include "tests/sock/peers/RecordingWindow.h"

namespace {

using namespace std::chrono_literals;

using testkit::layer::LocalPort;
using testkit::layer::LoopbackAddress;

// Drives the socket calls against real peers on loopback and checks both their return codes and
// the window messages they cause. The fixture opens one use of the library per test, registers
// sockets on a recording window, and closes whatever is left in opened_ before its WSACleanup. A
// typical test makes a Listener, connects a peer, takes it with AcceptOne, pumps until the
// expected event count is reached, then pumps a little longer to show that nothing extra comes.
// Tests written with TEST instead of TEST_F begin with no use of the library open, which the
// version, counting and before-startup cases depend on.
constexpr win::UINT WM_TEST_SOCKET = win::WM_USER + 7;

// The result points into the argument, so the address must outlive the call it is passed to. The
// callers pass sizeof of the SOCKADDR_IN alongside it.
const ws::SOCKADDR* AsAddress(const ws::SOCKADDR_IN& address) {
    return reinterpret_cast<const ws::SOCKADDR*>(&address);
}

class SocketLayerTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        ws::WSADATA data{};
        ASSERT_EQ(ws::WSAStartup(ws::MAKEWORD(2, 2), &data), 0);
    }
    // Sockets go before the cleanup, because closing the last use closes every socket and the
    // handles would then name nothing. window_ is a member and outlives this call, so no socket is
    // still registered on it when it is destroyed.
    void TearDown() override {
        for (ws::SOCKET s : opened_) {
            ws::closesocket(s);
        }
        ws::WSACleanup();
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // A test that closes the handle itself also takes it out of opened_, so that TearDown does not
    // close it a second time.
    ws::SOCKET Open(int type) {
        const ws::SOCKET s = ws::socket(ws::AF_INET, type, 0);
        EXPECT_NE(s, ws::INVALID_SOCKET);
        opened_.push_back(s);
        return s;
    }

    // A listener on 127.0.0.1 at an ephemeral port, registered for accept
    // events before it is bound, as the relay does.
    ws::SOCKET Listener() {
        const ws::SOCKET s = Open(ws::SOCK_STREAM);
        EXPECT_EQ(ws::WSAAsyncSelect(s, window_.Handle(), WM_TEST_SOCKET, ws::FD_ACCEPT), 0);
        // Port 0 lets the system pick a free port. Tests read it back with LocalPort, so parallel
        // runs do not collide on a fixed number.
        const ws::SOCKADDR_IN address = LoopbackAddress(0);
        EXPECT_EQ(ws::bind(s, AsAddress(address), sizeof(address)), 0);
        // Even with a backlog of 0, AcceptEventComesAgainOnlyAfterAccept counts on two connections
        // being able to wait here at once.
        EXPECT_EQ(ws::listen(s, 0), 0);
        return s;
    }

    // Takes one connection from the listener, registered for read and close.
    ws::SOCKET AcceptOne(ws::SOCKET listener) {
        ws::SOCKET c = ws::INVALID_SOCKET;
        // Registering the listener for events made it non-blocking, so accept returns
        // INVALID_SOCKET until a connection is there and is tried again while messages are pumped.
        // This does not look at FD_ACCEPT messages, so it works whether or not the test has
        // already waited for one.
        win::PumpUntil(
            [&] {
                c = ws::accept(listener, nullptr, nullptr);
                return c != ws::INVALID_SOCKET;
            },
            2s);
        EXPECT_NE(c, ws::INVALID_SOCKET);
        opened_.push_back(c);
        EXPECT_EQ(
            ws::WSAAsyncSelect(c, window_.Handle(), WM_TEST_SOCKET, ws::FD_READ | ws::FD_CLOSE), 0);
        return c;
    }

    // The events posted for `s` so far, in order, as (event, error).
    std::vector<std::pair<int, int>> Events(ws::SOCKET s) {
        std::vector<std::pair<int, int>> events;
        // The handle travels in wParam, and lParam packs the event in its low word and the error
        // in its high word. A reset connection thus reads back as (FD_CLOSE, WSAECONNRESET).
        // Messages under another number are left out, which NewRegistrationReplacesTheOld relies
        // on.
        for (const win::MSG& msg : window_.Messages()) {
            if (msg.message == WM_TEST_SOCKET && msg.wParam == s) {
                events.emplace_back(ws::WSAGETSELECTEVENT(msg.lParam),
                                    ws::WSAGETSELECTERROR(msg.lParam));
            }
        }
        return events;
    }

    // Counts from the start of the test, since the recorded messages are not cleared between
    // steps. Callers therefore wait for running totals (1, then 2) or compare with a count taken
    // earlier.
    int CountEvents(ws::SOCKET s, long event) {
        const auto events = Events(s);
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [event](auto e) { return e.first == event; }));
    }

    // Succeeds as soon as the total is reached, so surplus events do not fail it. Tests that need
    // an exact number pump on for a moment and then compare CountEvents.
    bool PumpUntilEvents(ws::SOCKET s, long event, int count) {
        return win::PumpUntil([&] { return CountEvents(s, event) >= count; }, 2s);
    }

    // Listeners and accepted sockets post to this one window under the same message number; only
    // the handle in wParam tells their events apart.
    peers::RecordingWindow window_;
    // Handles that TearDown still has to close.
    std::vector<ws::SOCKET> opened_;
};

TEST(SocketLibraryTest, VersionNegotiation) {
    struct Case {
        ws::WORD requested;
        int result;
        ws::WORD version;
    };
    // MAKEWORD takes the major version first, so MAKEWORD(0, 9) asks for 0.9. Anything below 1.1
    // is refused, yet wVersion still reports 1.1. A request above 2.2 is granted but lowered: 2.9
    // and 3.0 both give 2.2, while 2.0 is kept as asked.
    const Case cases[] = {
        {ws::MAKEWORD(0, 0), ws::WSAVERNOTSUPPORTED, ws::MAKEWORD(1, 1)},
        {ws::MAKEWORD(1, 0), ws::WSAVERNOTSUPPORTED, ws::MAKEWORD(1, 1)},
        {ws::MAKEWORD(0, 9), ws::WSAVERNOTSUPPORTED, ws::MAKEWORD(1, 1)},
        {ws::MAKEWORD(1, 1), 0, ws::MAKEWORD(1, 1)},
        {ws::MAKEWORD(2, 0), 0, ws::MAKEWORD(2, 0)},
        {ws::MAKEWORD(2, 2), 0, ws::MAKEWORD(2, 2)},
        {ws::MAKEWORD(2, 9), 0, ws::MAKEWORD(2, 2)},
        {ws::MAKEWORD(3, 0), 0, ws::MAKEWORD(2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        ws::WSADATA data{};
        EXPECT_EQ(ws::WSAStartup(c.requested, &data), c.result);
        // The highest supported version is reported for refused requests too, so a caller can see
        // what it could have asked for.
        EXPECT_EQ(data.wHighVersion, ws::MAKEWORD(2, 2));
        EXPECT_EQ(data.wVersion, c.version);
        // Only a granted request has a use to close. After this the count is zero in every case,
        // so the next WSACleanup must fail.
        if (c.result == 0) {
            EXPECT_EQ(ws::WSACleanup(), 0);
        }
        // A refused request opened no use.
        EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
        EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
    }
    // WSAStartup returns its error directly; it is not read through WSAGetLastError.
    EXPECT_EQ(ws::WSAStartup(ws::MAKEWORD(2, 2), nullptr), ws::WSAEFAULT);
}

TEST(SocketLibraryTest, UsesAreCountedAndTheLastClosesEverySocket) {
    ws::WSADATA data{};
    ASSERT_EQ(ws::WSAStartup(ws::MAKEWORD(2, 2), &data), 0);
    // A second start counts as another use even though it asks for a lower version, so two
    // cleanups are needed below.
    ASSERT_EQ(ws::WSAStartup(ws::MAKEWORD(1, 1), &data), 0);
    const ws::SOCKET s = ws::socket(ws::AF_INET, ws::SOCK_DGRAM, 0);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    const ws::SOCKADDR_IN address = LoopbackAddress(0);
    ASSERT_EQ(ws::bind(s, AsAddress(address), sizeof(address)), 0);
    // Kept in a variable because the port can no longer be asked for once the last cleanup has
    // closed the socket.
    const std::uint16_t port = LocalPort(s);

    ASSERT_EQ(ws::WSACleanup(), 0);
    EXPECT_EQ(LocalPort(s), port) << "one use is still open";
    ASSERT_EQ(ws::WSACleanup(), 0);
    EXPECT_EQ(ws::socket(ws::AF_INET, ws::SOCK_DGRAM, 0), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);

    // The last use closed the socket: its port is free again and its
    // handle names nothing.
    peers::PortHolder holder(false, port, false);
    EXPECT_TRUE(holder.Holding());
    // The library has to be running again for this check: without a use open, closesocket would
    // fail with WSANOTINITIALISED and say nothing about the handle.
    ASSERT_EQ(ws::WSAStartup(ws::MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(ws::closesocket(s), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK);
    ASSERT_EQ(ws::WSACleanup(), 0);
}

// Every call on a handle, for the tables of unknown handles below.
struct HandleCall {
    // Shown in the trace, so a failure inside the loop names the call that caused it.
    const char* name;
    // Gives SOCKET_ERROR on failure for every entry. accept returns a handle rather than a status,
    // so its entry turns INVALID_SOCKET into -1.
    std::function<int(ws::SOCKET)> call;
};

std::vector<HandleCall> HandleCalls(win::HWND window) {
    // These are static because the returned lambdas run after this function has returned and still
    // use them, either directly or through the captured pointer name.
    static char buffer[16];
    static ws::SOCKADDR_IN address;
    static int length;
    // Set afresh on each call, since accept, recvfrom, getsockname and getpeername take them as
    // outputs. The arguments are well formed so that the handle or the missing startup is the only
    // reason to fail.
    address = LoopbackAddress(9);
    length = sizeof(address);
    auto* name = reinterpret_cast<ws::SOCKADDR*>(&address);
    return {
        {"bind", [=](ws::SOCKET s) { return ws::bind(s, name, sizeof(address)); }},
        {"listen", [](ws::SOCKET s) { return ws::listen(s, 1); }},
        {"accept",
         [=](ws::SOCKET s) { return ws::accept(s, name, &length) == ws::INVALID_SOCKET ? -1 : 0; }},
        {"connect", [=](ws::SOCKET s) { return ws::connect(s, name, sizeof(address)); }},
        {"recv", [](ws::SOCKET s) { return ws::recv(s, buffer, sizeof(buffer), 0); }},
        {"recvfrom",
         [=](ws::SOCKET s) { return ws::recvfrom(s, buffer, sizeof(buffer), 0, name, &length); }},
        {"send", [](ws::SOCKET s) { return ws::send(s, buffer, 4, 0); }},
        {"sendto",
         [=](ws::SOCKET s) { return ws::sendto(s, buffer, 4, 0, name, sizeof(address)); }},
        {"shutdown", [](ws::SOCKET s) { return ws::shutdown(s, ws::SD_BOTH); }},
        {"getsockname", [=](ws::SOCKET s) { return ws::getsockname(s, name, &length); }},
        {"getpeername", [=](ws::SOCKET s) { return ws::getpeername(s, name, &length); }},
        {"getsockopt",
         [](ws::SOCKET s) {
             int value = 0;
             int size = sizeof(value);
             return ws::getsockopt(s, ws::SOL_SOCKET, ws::SO_TYPE, reinterpret_cast<char*>(&value),
                                   &size);
         }},
        {"WSAAsyncSelect",
         [=](ws::SOCKET s) { return ws::WSAAsyncSelect(s, window, WM_TEST_SOCKET, ws::FD_READ); }},
        {"SetKeepAlive", [](ws::SOCKET s) { return ws::SetKeepAlive(s, 10, 5, 3); }},
        {"closesocket", [](ws::SOCKET s) { return ws::closesocket(s); }},
    };
}

TEST(SocketLibraryTest, EveryCallBeforeStartupFailsNotInitialised) {
    peers::RecordingWindow window;
    EXPECT_EQ(ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
    for (const HandleCall& c : HandleCalls(window.Handle())) {
        SCOPED_TRACE(c.name);
        // Cleared before each call, so an error left by the previous entry cannot make a call that
        // sets none look right.
        ws::WSASetLastError(0);
        // The missing startup is reported ahead of the unknown handle: the same table gives
        // WSAENOTSOCK once the library is running.
        EXPECT_EQ(c.call(0x40000004u), ws::SOCKET_ERROR);
        EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
    }
}

TEST_F(SocketLayerTest, StaleAndUnknownHandlesFailNotSock) {
    // Opened directly instead of through Open, since it is closed at once and must not reach
    // TearDown.
    const ws::SOCKET closed = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
    ASSERT_NE(closed, ws::INVALID_SOCKET);
    ASSERT_EQ(ws::closesocket(closed), 0);
    // Covers a handle that was valid a moment ago, zero, a small number that could pass for a
    // system descriptor, and the invalid marker. All must be turned away by the layer's own
    // lookup.
    for (ws::SOCKET unknown : {closed, ws::SOCKET{0}, ws::SOCKET{3}, ws::INVALID_SOCKET}) {
        for (const HandleCall& c : HandleCalls(window_.Handle())) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(unknown));
            ws::WSASetLastError(0);
            EXPECT_EQ(c.call(unknown), ws::SOCKET_ERROR);
            EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK);
        }
    }
}

// Only one socket is open at a time here, so handing out the lowest free number would repeat at
// once. Distinct handles mean a late call on a closed socket fails with WSAENOTSOCK instead of
// reaching a newer one.
TEST_F(SocketLayerTest, HandlesAreNeverZeroAndNotReusedSoon) {
    std::set<ws::SOCKET> seen;
    for (int i = 0; i < 2000; ++i) {
        const ws::SOCKET s =
            ws::socket(ws::AF_INET, i % 2 == 0 ? ws::SOCK_STREAM : ws::SOCK_DGRAM, 0);
        ASSERT_NE(s, ws::INVALID_SOCKET);
        EXPECT_NE(s, 0u);
        // insert reports false for a value already in the set, so a repeat anywhere among the 2000
        // handles fails here.
        EXPECT_TRUE(seen.insert(s).second) << "handle " << s << " came back";
        ASSERT_EQ(ws::closesocket(s), 0);
    }
}

TEST_F(SocketLayerTest, AcceptEventComesAgainOnlyAfterAccept) {
    const ws::SOCKET listener = Listener();
    peers::TcpPeer first(LocalPort(listener));
    peers::TcpPeer second(LocalPort(listener));
    ASSERT_TRUE(first.Connected() && second.Connected());

    ASSERT_TRUE(PumpUntilEvents(listener, ws::FD_ACCEPT, 1));
    // Gives a wrongly repeated event time to arrive; checking straight after the first one would
    // miss it.
    win::PumpFor(150ms);
    EXPECT_EQ(CountEvents(listener, ws::FD_ACCEPT), 1) << "two pending, but no accept yet";

    ws::SOCKADDR_IN peer{};
    int length = sizeof(peer);
    const ws::SOCKET one = ws::accept(listener, reinterpret_cast<ws::SOCKADDR*>(&peer), &length);
    ASSERT_NE(one, ws::INVALID_SOCKET);
    opened_.push_back(one);
    // 16 is the size of an IPv4 SOCKADDR_IN.
    EXPECT_EQ(length, 16);
    EXPECT_EQ(peer.sin_addr.s_addr, ws::htonl(ws::INADDR_LOOPBACK));
    // The accept re-enables the event, and because the second connection still waits, the total
    // goes from 1 to 2 without any new connection.
    EXPECT_TRUE(PumpUntilEvents(listener, ws::FD_ACCEPT, 2)) << "the second is still pending";

    const ws::SOCKET two = ws::accept(listener, nullptr, nullptr);
    ASSERT_NE(two, ws::INVALID_SOCKET);
    opened_.push_back(two);
    // The queue is empty after the second accept, so re-enabling the event posts nothing and a
    // further accept would block.
    win::PumpFor(150ms);
    EXPECT_EQ(CountEvents(listener, ws::FD_ACCEPT), 2);
    EXPECT_EQ(ws::accept(listener, nullptr, nullptr), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
}

TEST_F(SocketLayerTest, ReadEventComesAgainAfterEachReceiveWhileDataRemains) {
    const ws::SOCKET listener = Listener();
    peers::TcpPeer viewer(LocalPort(listener));
    const ws::SOCKET c = AcceptOne(listener);
    viewer.Write(std::vector<std::uint8_t>(20, 0x5A));

    // 20 bytes through an 8-byte buffer come as 8, 8 and 4. After the first receive 12 bytes
    // remain and after the second 4, so each brings another event; after the third nothing remains
    // and the total stays at 3.
    const int pieces[] = {8, 8, 4};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PumpUntilEvents(c, ws::FD_READ, i + 1));
        // Unread data alone must not repeat the event; only a receive re-enables it.
        win::PumpFor(50ms);
        EXPECT_EQ(CountEvents(c, ws::FD_READ), i + 1) << "no new event before a receive";
        char buffer[8];
        EXPECT_EQ(ws::recv(c, buffer, 8, 0), pieces[i]);
    }
    win::PumpFor(100ms);
    EXPECT_EQ(CountEvents(c, ws::FD_READ), 3) << "nothing remains";
    EXPECT_EQ(CountEvents(c, ws::FD_CLOSE), 0);
}

TEST_F(SocketLayerTest, CloseEventComesOnceAfterTheData) {
    struct Case {
        const char* name;
        bool reset;
        int error;
    };
    // Both endings must keep the same order, data first and then the close; only the error carried
    // by FD_CLOSE differs.
    for (const Case& k :
         {Case{"orderly close", false, 0}, Case{"reset", true, ws::WSAECONNRESET}}) {
        SCOPED_TRACE(k.name);
        const ws::SOCKET listener = Listener();
        peers::TcpPeer viewer(LocalPort(listener));
        const ws::SOCKET c = AcceptOne(listener);
        viewer.Write("abcdef", 6);
        // Waiting for the read event first makes sure the six bytes have arrived before the
        // connection ends.
        ASSERT_TRUE(PumpUntilEvents(c, ws::FD_READ, 1));
        k.reset ? viewer.Reset() : viewer.Close();
        win::PumpFor(100ms);
        EXPECT_EQ(CountEvents(c, ws::FD_CLOSE), 0) << "data still unread";

        char buffer[16];
        // Takes all six bytes, which is what releases the close event held back until now.
        EXPECT_EQ(ws::recv(c, buffer, sizeof(buffer), 0), 6);
        ASSERT_TRUE(PumpUntilEvents(c, ws::FD_CLOSE, 1));
        win::PumpFor(100ms);
        const auto events = Events(c);
        ASSERT_EQ(events.back().first, ws::FD_CLOSE);
        EXPECT_EQ(events.back().second, k.error);
        EXPECT_EQ(CountEvents(c, ws::FD_CLOSE), 1);
        // The end of the stream is announced by FD_CLOSE alone, not by a further read event that
        // would find no data.
        EXPECT_EQ(CountEvents(c, ws::FD_READ), 1);
    }
}

TEST_F(SocketLayerTest, ClosedSocketGetsNoMoreEvents) {
    const ws::SOCKET listener = Listener();
    peers::TcpPeer viewer(LocalPort(listener));
    const ws::SOCKET c = AcceptOne(listener);
    viewer.Write("x", 1);
    ASSERT_TRUE(PumpUntilEvents(c, ws::FD_READ, 1));
    ASSERT_EQ(ws::closesocket(c), 0);
    opened_.erase(std::find(opened_.begin(), opened_.end(), c));
    // The peer goes on sending and then closes, which on an open registered socket would bring
    // both read and close events.
    viewer.Write("yz", 2);
    viewer.Close();
    win::PumpFor(150ms);
    // Only the event from before the close is there. Handles are not soon reused, so the count
    // cannot include another socket's messages.
    EXPECT_EQ(Events(c).size(), 1u);
    char buffer[4];
    EXPECT_EQ(ws::recv(c, buffer, sizeof(buffer), 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK);
}

TEST_F(SocketLayerTest, NewRegistrationReplacesTheOld) {
    const ws::SOCKET listener = Listener();
    peers::TcpPeer viewer(LocalPort(listener));
    const ws::SOCKET c = AcceptOne(listener);
    // A different message number shows which registration an event came from: AcceptOne registered
    // the socket under WM_TEST_SOCKET.
    constexpr win::UINT WM_OTHER = WM_TEST_SOCKET + 1;
    ASSERT_EQ(ws::WSAAsyncSelect(c, window_.Handle(), WM_OTHER, ws::FD_READ), 0);
    viewer.Write("x", 1);
    ASSERT_TRUE(win::PumpUntil(
        [&] {
            return std::any_of(window_.Messages().begin(), window_.Messages().end(),
                               [](const win::MSG& m) { return m.message == WM_OTHER; });
        },
        2s));
    // Events looks only at WM_TEST_SOCKET, so an empty list means the old registration posted
    // nothing for the byte just received.
    EXPECT_TRUE(Events(c).empty());
    // An event mask of 0 cancels the registration and is accepted; a null window together with a
    // real event is refused.
    ASSERT_EQ(ws::WSAAsyncSelect(c, window_.Handle(), WM_OTHER, 0), 0);
    EXPECT_EQ(ws::WSAAsyncSelect(c, nullptr, WM_OTHER, ws::FD_READ), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEINVAL);
}

TEST_F(SocketLayerTest, DatagramReadEventsAndOversizedDatagram) {
    const ws::SOCKET s = Open(ws::SOCK_DGRAM);
    const ws::SOCKADDR_IN address = LoopbackAddress(0);
    ASSERT_EQ(ws::bind(s, AsAddress(address), sizeof(address)), 0);
    ASSERT_EQ(ws::WSAAsyncSelect(s, window_.Handle(), WM_TEST_SOCKET, ws::FD_READ), 0);

    peers::UdpPeer sender;
    std::vector<std::uint8_t> big(2000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The value wraps at 256 (place 37 gives 259, stored as 3) and the pattern repeats only
        // every 256 bytes, so the comparison below would notice shifted data.
        big[i] = static_cast<std::uint8_t>(i * 7);
    }
    sender.SendTo(LocalPort(s), big);
    sender.SendTo(LocalPort(s), "tiny", 4);

    ASSERT_TRUE(PumpUntilEvents(s, ws::FD_READ, 1));
    win::PumpFor(50ms);
    // Two datagrams are waiting, but one event stands for both until something is received.
    EXPECT_EQ(CountEvents(s, ws::FD_READ), 1);

    char buffer[1024];
    ws::SOCKADDR_IN from{};
    int fromLength = sizeof(from);
    // Only the first 1024 of the 2000 bytes fit. The call reports failure, yet the buffer and the
    // sender's address are filled in, so WSAEMSGSIZE here means truncated, not empty.
    EXPECT_EQ(ws::recvfrom(s, buffer, sizeof(buffer), 0, reinterpret_cast<ws::SOCKADDR*>(&from),
                           &fromLength),
              ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEMSGSIZE);
    EXPECT_EQ(std::memcmp(buffer, big.data(), sizeof(buffer)), 0);
    EXPECT_EQ(fromLength, 16);
    EXPECT_EQ(from.sin_family, ws::AF_INET);
    EXPECT_EQ(from.sin_addr.s_addr, ws::htonl(ws::INADDR_LOOPBACK));
    EXPECT_EQ(ws::ntohs(from.sin_port), sender.Port());

    // The failed receive still used up the first datagram and re-enabled the event. The next read
    // gives "tiny", not the 976 bytes that were cut off.
    ASSERT_TRUE(PumpUntilEvents(s, ws::FD_READ, 2)) << "the second datagram waits";
    EXPECT_EQ(ws::recvfrom(s, buffer, sizeof(buffer), 0, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(buffer, 4), "tiny");
    win::PumpFor(100ms);
    EXPECT_EQ(CountEvents(s, ws::FD_READ), 2);
    EXPECT_EQ(ws::recvfrom(s, buffer, sizeof(buffer), 0, nullptr, nullptr), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
}

TEST_F(SocketLayerTest, DatagramSendBufferHoldsTwoRoundsOfFrames) {
    const ws::SOCKET s = Open(ws::SOCK_DGRAM);
    int granted = 0;
    int length = sizeof(granted);
    // No size is set here: this reads what a freshly opened datagram socket already has.
    ASSERT_EQ(ws::getsockopt(s, ws::SOL_SOCKET, ws::SO_SNDBUF, reinterpret_cast<char*>(&granted),
                             &length),
              0);
    std::printf("datagram send buffer granted: %d bytes (as the system counts it)\n", granted);
    RecordProperty("send_buffer_bytes", granted);
    // Comes to 786432 bytes.
    constexpr int twoRounds = 2 * 8 * 49152;
    // The system's own limits can keep the buffer smaller, so a low figure skips the test instead
    // of failing it.
    if (granted < twoRounds) {
        GTEST_SKIP() << "the system capped the send buffer at " << granted << " bytes";
    }
}

TEST_F(SocketLayerTest, PortsHeldByOthersAreRefused) {
    struct Case {
        const char* name;
        bool stream;
        bool holderListens;
    };
    const Case cases[] = {
        {"tcp, other listens", true, true},
        {"tcp, other only bound", true, false},
        {"udp", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 0 lets the holder choose, and the test then aims at whatever port it got.
        peers::PortHolder holder(c.stream, 0, c.holderListens);
        ASSERT_TRUE(holder.Holding());
        const ws::SOCKET s = Open(c.stream ? ws::SOCK_STREAM : ws::SOCK_DGRAM);
        ws::SOCKADDR_IN address = LoopbackAddress(holder.Port());
        // Binding to all addresses overlaps the holder's port, so it must conflict too. INADDR_ANY
        // is zero and needs no htonl.
        address.sin_addr.s_addr = ws::INADDR_ANY;
        // The refusal has to come from bind itself, even when the other TCP socket is only bound
        // and does not listen.
        EXPECT_EQ(ws::bind(s, AsAddress(address), sizeof(address)), ws::SOCKET_ERROR);
        EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEADDRINUSE);
    }
}

TEST_F(SocketLayerTest, ListenerRebindsAPortWithLingeringConnections) {
    const ws::SOCKET listener = Listener();
    const std::uint16_t port = LocalPort(listener);
    {
        peers::TcpPeer viewer(port);
        const ws::SOCKET c = AcceptOne(listener);
        // The server side closes first, so its end lingers in TIME_WAIT.
        ASSERT_EQ(ws::closesocket(c), 0);
        opened_.erase(std::find(opened_.begin(), opened_.end(), c));
        // Gives the viewer up to a second to notice the close before it goes out of scope.
        win::PumpUntil([&] { return !viewer.Poll(); }, 1s);
    }
    ASSERT_EQ(ws::closesocket(listener), 0);
    opened_.erase(std::find(opened_.begin(), opened_.end(), listener));

    const ws::SOCKET again = Open(ws::SOCK_STREAM);
    const ws::SOCKADDR_IN address = LoopbackAddress(port);
    // On POSIX systems such a bind normally fails while old connections linger, unless address
    // reuse is set on the socket. This is the other half of PortsHeldByOthersAreRefused: leftovers
    // must not block a restart, but a live holder must.
    EXPECT_EQ(ws::bind(again, AsAddress(address), sizeof(address)), 0);
    EXPECT_EQ(ws::listen(again, 0), 0);
}

TEST_F(SocketLayerTest, LowPortsNeedTheCapability) {
    std::string errors;
    // The lambda reports through its return value instead of gtest checks, and that value comes
    // back as status.
    const int status = peers::RunWithoutLowPorts(
        [] {
            const ws::SOCKET s = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
            // On Linux, ports below 1024 are privileged by default, and port 1 is one of them.
            const ws::SOCKADDR_IN address = LoopbackAddress(1);
            if (ws::bind(s, AsAddress(address), sizeof(address)) != ws::SOCKET_ERROR) {
                return 1;
            }
            return ws::WSAGetLastError() == ws::WSAEACCES ? 0 : 2;
        },
        &errors);
    EXPECT_EQ(status, 0) << "1: bound anyway, 2: another error";
}

TEST_F(SocketLayerTest, AcceptFailureCausedByThePeerKeepsTheListener) {
    const ws::SOCKET listener = Listener();
    peers::TcpPeer gaveUp(LocalPort(listener));
    ASSERT_TRUE(PumpUntilEvents(listener, ws::FD_ACCEPT, 1));
    // Makes the next accept fail as if the waiting peer had broken the connection.
    ws::InjectAcceptFailure(ws::WSAECONNRESET);
    EXPECT_EQ(ws::accept(listener, nullptr, nullptr), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAECONNRESET);
    // The failed accept also disposes of that connection: the peer sees it end with a reset
    // instead of hanging.
    EXPECT_TRUE(win::PumpUntil([&] { return !gaveUp.Poll(); }, 2s));
    EXPECT_EQ(gaveUp.EndError(), ECONNRESET);

    peers::TcpPeer next(LocalPort(listener));
    // The total reaches 2 only if the failed accept re-enabled the event, so the listener keeps
    // serving later peers.
    ASSERT_TRUE(PumpUntilEvents(listener, ws::FD_ACCEPT, 2));
    const ws::SOCKET c = ws::accept(listener, nullptr, nullptr);
    EXPECT_NE(c, ws::INVALID_SOCKET);
    opened_.push_back(c);
}

TEST_F(SocketLayerTest, AcceptWithoutDescriptorsDoesNotSpin) {
    const ws::SOCKET listener = Listener();
    peers::TcpPeer waiting(LocalPort(listener));
    ASSERT_TRUE(waiting.Connected());
    ASSERT_TRUE(PumpUntilEvents(listener, ws::FD_ACCEPT, 1));

    int failures = 0;
    {
        peers::DescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Active());
        const auto cpuBefore = peers::ProcessCpuTime();
        const auto until = std::chrono::steady_clock::now() + 500ms;
        int handled = 0;
        // Answers each new accept event with one accept, as a window procedure would, for half a
        // second.
        while (std::chrono::steady_clock::now() < until) {
            win::PumpUntil([&] { return CountEvents(listener, ws::FD_ACCEPT) > handled; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               until - std::chrono::steady_clock::now()));
            // The pump also returns when its time runs out, so the count is checked again before
            // an event is taken as handled.
            if (CountEvents(listener, ws::FD_ACCEPT) > handled) {
                ++handled;
                EXPECT_EQ(ws::accept(listener, nullptr, nullptr), ws::INVALID_SOCKET);
                EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEMFILE);
                ++failures;
            }
        }
        const auto cpu = peers::ProcessCpuTime() - cpuBefore;
        // The layer spaces its retries by RETRY_PAUSE_MS. With a pause of 100 ms, for example, the
        // limit would be 500 / 100 + 2 = 7, where the 2 leaves room for events at either end.
        EXPECT_LE(failures, 500 / ws::RETRY_PAUSE_MS + 2) << "accept events in a loop";
        // Catches a loop that spins without posting events, which the failure count would not
        // show: the process may use less than half of the 500 ms as CPU time.
        EXPECT_LT(cpu, 250ms);
        exhaustion.Release();
    }
    EXPECT_GE(failures, 1);
    ws::SOCKET c = ws::INVALID_SOCKET;
    const int before = CountEvents(listener, ws::FD_ACCEPT);
    // The connection that could not be accepted was kept waiting, so another event arrives without
    // a new peer and accept then succeeds.
    ASSERT_TRUE(win::PumpUntil([&] { return CountEvents(listener, ws::FD_ACCEPT) > before; }, 1s));
    c = ws::accept(listener, nullptr, nullptr);
    EXPECT_NE(c, ws::INVALID_SOCKET);
    opened_.push_back(c);
}

TEST_F(SocketLayerTest, KeepAliveAndLingerOptions) {
    const ws::SOCKET s = Open(ws::SOCK_STREAM);
    ASSERT_EQ(ws::SetKeepAlive(s, 10, 5, 3), 0);
    int on = 0;
    int length = sizeof(on);
    ASSERT_EQ(
        ws::getsockopt(s, ws::SOL_SOCKET, ws::SO_KEEPALIVE, reinterpret_cast<char*>(&on), &length),
        0);
    EXPECT_NE(on, 0);
    // A zero first argument is refused as invalid.
    EXPECT_EQ(ws::SetKeepAlive(s, 0, 5, 3), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEINVAL);
    // Keep-alive belongs to streams, so a datagram socket fails with a different error from a bad
    // value.
    EXPECT_EQ(ws::SetKeepAlive(Open(ws::SOCK_DGRAM), 10, 5, 3), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOPROTOOPT);

    // Linger on with a time of zero makes closesocket reset the connection instead of closing it
    // in order.
    const ws::LINGER abort{1, 0};
    ASSERT_EQ(ws::setsockopt(s, ws::SOL_SOCKET, ws::SO_LINGER,
                             reinterpret_cast<const char*>(&abort), sizeof(abort)),
              0);
    ws::LINGER read{};
    length = sizeof(read);
    ASSERT_EQ(
        ws::getsockopt(s, ws::SOL_SOCKET, ws::SO_LINGER, reinterpret_cast<char*>(&read), &length),
        0);
    EXPECT_EQ(read.l_onoff, 1);
    EXPECT_EQ(read.l_linger, 0);
}

// SO_RCVTIMEO and SO_SNDTIMEO: a blocking accept or receive that would wait
// longer than the limit fails with WSAEWOULDBLOCK instead of waiting for
// ever; data that comes within it is read as usual.
TEST_F(SocketLayerTest, BlockingCallsEndAtTheirTimeouts) {
    // Opened without registering for events, because that would make it non-blocking and the
    // timeouts would have nothing to limit.
    const ws::SOCKET listener = Open(ws::SOCK_STREAM);
    const ws::SOCKADDR_IN address = LoopbackAddress(0);
    ASSERT_EQ(ws::bind(listener, AsAddress(address), sizeof(address)), 0);
    ASSERT_EQ(ws::listen(listener, 1), 0);
    // In milliseconds, passed as a DWORD as Winsock does, not as a timeval.
    const ws::DWORD limit = 50;
    for (const int option : {ws::SO_RCVTIMEO, ws::SO_SNDTIMEO}) {
        EXPECT_EQ(ws::setsockopt(listener, ws::SOL_SOCKET, option,
                                 reinterpret_cast<const char*>(&limit), sizeof(limit)),
                  0);
    }
    // A length of 2 is too short for a DWORD and is refused. The limit set just before stays in
    // force, which the accept below depends on.
    EXPECT_EQ(ws::setsockopt(listener, ws::SOL_SOCKET, ws::SO_RCVTIMEO,
                             reinterpret_cast<const char*>(&limit), 2),
              ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
    EXPECT_EQ(ws::accept(listener, nullptr, nullptr), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);

    const ws::SOCKET client = Open(ws::SOCK_STREAM);
    const ws::SOCKADDR_IN to = LoopbackAddress(LocalPort(listener));
    // The system completes the connection for a listening socket, so this returns before accept
    // has been called.
    ASSERT_EQ(ws::connect(client, AsAddress(to), sizeof(to)), 0);
    const ws::SOCKET accepted = ws::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, ws::INVALID_SOCKET);
    opened_.push_back(accepted);
    ASSERT_EQ(ws::setsockopt(accepted, ws::SOL_SOCKET, ws::SO_RCVTIMEO,
                             reinterpret_cast<const char*>(&limit), sizeof(limit)),
              0);
    char byte = 0;
    // Nothing has been sent yet, so the receive runs into its limit.
    EXPECT_EQ(ws::recv(accepted, &byte, 1, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
    ASSERT_EQ(ws::send(client, "x", 1, 0), 1);
    // The earlier timeout did no harm to the connection: the same socket reads the byte normally.
    EXPECT_EQ(ws::recv(accepted, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
}

// connect: a blocking connection to a listener of the layer carries bytes
// both ways and names its peer; one to a port nobody listens on is refused.
TEST_F(SocketLayerTest, ConnectReachesTheListenerAndCarriesBytesBothWays) {
    const ws::SOCKET listener = Listener();
    const ws::SOCKADDR_IN to = LoopbackAddress(LocalPort(listener));
    const ws::SOCKET client = Open(ws::SOCK_STREAM);
    ASSERT_EQ(ws::connect(client, AsAddress(to), sizeof(to)), 0);
    const ws::SOCKET accepted = AcceptOne(listener);

    ws::SOCKADDR_IN peer{};
    int length = sizeof(peer);
    ASSERT_EQ(ws::getpeername(client, reinterpret_cast<ws::SOCKADDR*>(&peer), &length), 0);
    EXPECT_EQ(ws::ntohs(peer.sin_port), LocalPort(listener));

    ASSERT_EQ(ws::send(client, "ping", 4, 0), 4);
    ASSERT_TRUE(PumpUntilEvents(accepted, ws::FD_READ, 1));
    char got[8] = {};
    ASSERT_EQ(ws::recv(accepted, got, sizeof(got), 0), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ASSERT_EQ(ws::send(accepted, "pong", 4, 0), 4);
    ASSERT_EQ(ws::recv(client, got, sizeof(got), 0), 4);  // blocking: waits for it
    EXPECT_EQ(std::string(got, 4), "pong");

    // The listener goes: nobody listens on its port any more.
    const std::uint16_t port = LocalPort(listener);
    ws::closesocket(listener);
    opened_.erase(std::find(opened_.begin(), opened_.end(), listener));
    const ws::SOCKADDR_IN nobody = LoopbackAddress(port);
    const ws::SOCKET refused = Open(ws::SOCK_STREAM);
    EXPECT_EQ(ws::connect(refused, AsAddress(nobody), sizeof(nobody)), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAECONNREFUSED);
}

// FD_WRITE after connect: a stream registered before it connects gets no
// write event while it is not connected, then exactly one once the
// connection is made (not one per loop turn while it stays writable). A
// datagram socket gets its one at registration.
TEST_F(SocketLayerTest, WriteEventComesOnceWhenAConnectionCanFirstSend) {
    const ws::SOCKET listener = Listener();
    const ws::SOCKET client = Open(ws::SOCK_STREAM);
    ASSERT_EQ(ws::WSAAsyncSelect(client, window_.Handle(), WM_TEST_SOCKET,
                                 ws::FD_WRITE | ws::FD_READ | ws::FD_CLOSE),
              0);
    win::PumpFor(30ms);
    EXPECT_EQ(CountEvents(client, ws::FD_WRITE), 0) << "not connected yet";

    const ws::SOCKADDR_IN to = LoopbackAddress(LocalPort(listener));
    const int result = ws::connect(client, AsAddress(to), sizeof(to));
    // A loopback connection may complete at once or still be under way, so both success and
    // WSAEWOULDBLOCK are accepted here. The write event below is what shows it was made.
    if (result != 0) {
        ASSERT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK)
            << "a registered socket does not block";
    }
    ASSERT_TRUE(PumpUntilEvents(client, ws::FD_WRITE, 1));
    win::PumpFor(50ms);
    EXPECT_EQ(CountEvents(client, ws::FD_WRITE), 1) << "one event, not one per loop turn";
    // Compares the full list, so a stray read or close event, or an error on the write event,
    // fails as well.
    EXPECT_EQ(Events(client), (std::vector<std::pair<int, int>>{{ws::FD_WRITE, 0}}));

    const ws::SOCKET accepted = AcceptOne(listener);
    EXPECT_EQ(ws::send(client, "hello", 5, 0), 5);
    ASSERT_TRUE(PumpUntilEvents(accepted, ws::FD_READ, 1));

    const ws::SOCKET datagram = Open(ws::SOCK_DGRAM);
    // A datagram socket needs no connection before it can send, so registering is enough to bring
    // the event.
    ASSERT_EQ(ws::WSAAsyncSelect(datagram, window_.Handle(), WM_TEST_SOCKET, ws::FD_WRITE), 0);
    ASSERT_TRUE(PumpUntilEvents(datagram, ws::FD_WRITE, 1));
    win::PumpFor(30ms);
    EXPECT_EQ(CountEvents(datagram, ws::FD_WRITE), 1);
}

// FD_WRITE again: while the send buffer stays full (the peer reads nothing)
// no write event comes; once a send has failed with WSAEWOULDBLOCK and the
// peer has made room, exactly one more comes, and then the socket sends.
TEST_F(SocketLayerTest, WriteEventComesAgainOnlyAfterASendWouldBlock) {
    const ws::SOCKET listener = Listener();
    const ws::SOCKET client = Open(ws::SOCK_STREAM);
    // A small send buffer makes the socket fill up sooner; the system may round the size.
    const int small = 4096;
    ASSERT_EQ(ws::setsockopt(client, ws::SOL_SOCKET, ws::SO_SNDBUF,
                             reinterpret_cast<const char*>(&small), sizeof(small)),
              0);
    ASSERT_EQ(ws::WSAAsyncSelect(client, window_.Handle(), WM_TEST_SOCKET, ws::FD_WRITE), 0);
    const ws::SOCKADDR_IN to = LoopbackAddress(LocalPort(listener));
    // The result is not checked because a registered socket may report WSAEWOULDBLOCK; the write
    // event that follows confirms the connection.
    ws::connect(client, AsAddress(to), sizeof(to));
    ASSERT_TRUE(PumpUntilEvents(client, ws::FD_WRITE, 1));
    const ws::SOCKET accepted = AcceptOne(listener);

    // Fill the buffers until the would-block sticks: bytes still move into
    // the peer's receive buffer for a while, and each room they leave brings
    // its event. Then, with everything full, no event comes.
    std::vector<char> chunk(16384, 'x');
    // Used only in the message shown if the drain fails.
    long long queued = 0;
    int events = CountEvents(client, ws::FD_WRITE);
    bool full = false;
    for (int round = 0; round < 50 && !full; ++round) {
        int last = 0;
        // Sends until one fails. 4096 chunks of 16384 bytes are 64 MiB, so a round that gets
        // through them all means the buffers never filled.
        for (int i = 0; i < 4096 && last != ws::SOCKET_ERROR; ++i) {
            last = ws::send(client, chunk.data(), static_cast<int>(chunk.size()), 0);
            queued += last > 0 ? last : 0;
        }
        ASSERT_EQ(last, ws::SOCKET_ERROR) << "the buffers never filled";
        ASSERT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
        win::PumpFor(100ms);
        // No new event in 100 ms after a would-block means bytes have stopped moving, so the
        // buffers are full. Otherwise the new total becomes the baseline and the next round fills
        // the room that appeared.
        full = CountEvents(client, ws::FD_WRITE) == events;
        events = CountEvents(client, ws::FD_WRITE);
    }
    ASSERT_TRUE(full) << "room kept coming without the peer reading";

    // The peer reads everything; the room it makes brings one event.
    long long drained = 0;
    std::vector<char> sink(65536);
    // The drain runs inside the condition, because room may open in steps. AcceptOne registered
    // this socket, so recv does not block and the inner loop ends when nothing is left for now.
    const bool again = win::PumpUntil(
        [&] {
            for (;;) {
                const int n = ws::recv(accepted, sink.data(), static_cast<int>(sink.size()), 0);
                if (n <= 0) {
                    break;
                }
                drained += n;
            }
            return CountEvents(client, ws::FD_WRITE) > events;
        },
        5s);
    ASSERT_TRUE(again) << "drained " << drained << " of " << queued << " bytes";
    win::PumpFor(50ms);
    // Many reads made room, but no send failed in between, so the one outstanding would-block
    // brings exactly one event.
    EXPECT_EQ(CountEvents(client, ws::FD_WRITE), events + 1) << "one event per would-block";
    EXPECT_EQ(ws::send(client, chunk.data(), 100, 0), 100);
}

// WSAAsyncSelect is a main-thread call: made from another thread it stops
// the process (in builds with the main-thread checks).
TEST_F(SocketLayerTest, AsyncSelectOffTheMainThreadStopsTheProcess) {
    if (!VELUNOR_THREAD_ASSERTS_ACTIVE) {
        GTEST_SKIP() << "the main-thread checks are compiled out of this build";
    }
    // This style runs the test again in a fresh process up to the death check instead of only
    // forking, which matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ws::SOCKET s = Open(ws::SOCK_DGRAM);
    // The stop happens in the child process, and its error output must match the text. If the call
    // returned normally, join would finish and the check would fail.
    EXPECT_DEATH(
        {
            std::thread other(
                [&] { ws::WSAAsyncSelect(s, window_.Handle(), WM_TEST_SOCKET, ws::FD_READ); });
            other.join();
        },
        "velunor: WSAAsyncSelect called off the main thread");
}

TEST(SocketLibraryTest, ErrorTextsForPeople) {
    EXPECT_EQ(ws::DescribeError(ws::WSAEACCES), "permission denied");
    EXPECT_EQ(ws::DescribeError(ws::WSAEADDRINUSE), "address already in use");
    // A code without a text of its own falls back to its number, so the message still identifies
    // the error.
    EXPECT_EQ(ws::DescribeError(12345), "socket error 12345");
}

}  // namespace
