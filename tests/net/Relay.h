#pragma once
// A started relay endpoint on the test kit's relay host (a message-only
// window whose procedure hands every message to the endpoint, as the main
// window does), and viewers that join it with plain sockets. Main thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/RelayEndpoint.h"
#include "platform/win/Window.h"
#include "tests/kit/LayerAddress.h"
#include "tests/kit/RelayHost.h"
#include "tests/sock/peers/Peers.h"

namespace relaytest {

using peers::Bytes;
using namespace std::chrono_literals;

using testkit::RoutingWindow;
using testkit::layer::LocalPort;

// One viewer: its control connection and its datagram socket.
struct Viewer {
    Viewer(std::uint16_t tcpPort, const char* ip = "127.0.0.1")
        : tcp(std::make_unique<peers::TcpPeer>(tcpPort, ip)),
          udp(std::make_unique<peers::UdpPeer>(ip)) {}

    std::unique_ptr<peers::TcpPeer> tcp;
    std::unique_ptr<peers::UdpPeer> udp;
};

Bytes Registration(int id);

class Relay {
public:
    // Starts on port 0 unless told otherwise; Started() tells the result.
    explicit Relay(std::unique_ptr<velunor::CNetEndpoint> endpoint =
                       std::make_unique<velunor::CRelayEndpoint>(),
                   unsigned port = 0);

    velunor::CNetEndpoint& Endpoint() { return *host_.net(); }
    bool Started() const { return started_; }
    std::uint16_t TcpPort() const { return host_.tcpPort(); }
    std::uint16_t UdpPort() const { return host_.udpPort(); }
    win::HWND Window() const { return host_.window(); }

    // Connects a viewer; waits (bounded) for its hello when `expectHello`.
    std::unique_ptr<Viewer> Connect(const char* ip = "127.0.0.1");
    // Pumps until the viewer has its 4-byte hello; gives it (empty on time-out).
    Bytes WaitHello(Viewer& viewer, std::chrono::milliseconds limit = 2s);
    // Connects a viewer and waits for its hello; null on failure.
    std::unique_ptr<Viewer> Join();
    // Sends the registration from the viewer's datagram socket and pumps
    // until the slot holds that address.
    bool Register(Viewer& viewer, int id);
    // Whether slot `id` is registered at the datagram socket's port.
    bool RegisteredAt(int id, const peers::UdpPeer& udp);
    bool PumpUntilFree(int id);
    // Pumps a little so that pending socket events are handled.
    void Settle(std::chrono::milliseconds time = 100ms);

private:
    testkit::RelayHost host_;
    bool started_ = false;
};

}  // namespace relaytest
