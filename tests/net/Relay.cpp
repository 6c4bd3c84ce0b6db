/*
 * Runs a relay for the endpoint tests and takes viewers through joining it: connect, wait for the
 * hello, register a datagram address. The waits pump window messages, because that is how socket
 * events reach the endpoint. A wait that times out shows only in the returned value, so callers
 * must check it.
 */
#include "tests/net/Relay.h"

#include "platform/win/Pump.h"

namespace relaytest {

Bytes Registration(int id) {
    // The id follows the two fixed bytes low byte first: 258 gives FE FF 02 01.
    return Bytes{0xFE, 0xFF, static_cast<std::uint8_t>(id & 0xFF),
                 static_cast<std::uint8_t>((id >> 8) & 0xFF)};
}

Relay::Relay(std::unique_ptr<velunor::CNetEndpoint> endpoint, unsigned port)
    : host_(std::move(endpoint)) {
    started_ = host_.Start(port);
}

std::unique_ptr<Viewer> Relay::Connect(const char* ip) {
    return std::make_unique<Viewer>(TcpPort(), ip);
}

Bytes Relay::WaitHello(Viewer& viewer, std::chrono::milliseconds limit) {
    win::PumpUntil(
        [&] {
            viewer.tcp->Poll();
            return viewer.tcp->Received().size() >= 4;
        },
        limit);
    return viewer.tcp->Received();
}

std::unique_ptr<Viewer> Relay::Join() {
    auto viewer = Connect();
    // WaitHello stops at 4 bytes or more, so a longer answer fails here too.
    if (!viewer->tcp->Connected() || WaitHello(*viewer).size() != 4) {
        return nullptr;
    }
    return viewer;
}

bool Relay::Register(Viewer& viewer, int id) {
    viewer.udp->SendTo(UdpPort(), Registration(id));
    return win::PumpUntil([&] { return RegisteredAt(id, *viewer.udp); }, 2s);
}

// The host as well as the port: a socket on 127.0.0.2 may have the same
// port as one on 127.0.0.1.
bool Relay::RegisteredAt(int id, const peers::UdpPeer& udp) {
    // The id is not checked: it must be a valid slot index.
    const velunor::CClientSlot& slot = Endpoint().m_slots[id];
    const testkit::PeerAddress bound = udp.Address();
    return slot.IsRegistered() && slot.m_address.sin_family == ws::AF_INET &&
           slot.m_address.sin_port == bound.port && slot.m_address.sin_addr.s_addr == bound.address;
}

bool Relay::PumpUntilFree(int id) {
    return win::PumpUntil([&] { return !Endpoint().m_slots[id].IsBusy(); }, 2s);
}

void Relay::Settle(std::chrono::milliseconds time) {
    win::PumpFor(time);
}

}  // namespace relaytest
