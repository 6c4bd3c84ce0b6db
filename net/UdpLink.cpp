#include "net/UdpLink.h"

#include <string>

#include "net/NetEndpoint.h"
#include "net/StartFailure.h"

namespace velunor {

CUdpLink::CUdpLink() : m_endpoint(nullptr), m_window(nullptr), m_socket(0) {}

// The socket is left open here; the endpoint's destructor closes it before its members are
// destroyed.
CUdpLink::~CUdpLink() = default;

bool CUdpLink::Start(CNetEndpoint* endpoint, win::HWND window, unsigned port) {
    m_endpoint = endpoint;
    m_window = window;
    return Bind(port);
}

bool CUdpLink::Bind(unsigned port) {
    const unsigned port16 = port & 0xFFFFu;
    // Must directly follow the failed call, since AbandonOpening takes the reason from the last
    // error.
    const auto fail = [this, port16](const std::string& step) {
        return AbandonOpening(m_socket, step, port16);
    };

    m_socket = ws::socket(ws::AF_INET, ws::SOCK_DGRAM, 0);
    if (m_socket == ws::INVALID_SOCKET) {
        return fail("cannot create the UDP socket");
    }
    const ws::SOCKADDR_IN address = AnyAddressAt(port16);
    if (ws::bind(m_socket, reinterpret_cast<const ws::SOCKADDR*>(&address), sizeof(address)) ==
        ws::SOCKET_ERROR) {
        return fail("cannot bind UDP port " + std::to_string(port16));
    }
    if (ws::WSAAsyncSelect(m_socket, m_window, WM_SOCKET_UDP, ws::FD_READ) == ws::SOCKET_ERROR &&
        ws::WSAGetLastError() != ws::WSAEWOULDBLOCK) {
        return fail("cannot watch the UDP socket for datagrams");
    }
    return true;
}

int CUdpLink::SendAll(const void* data, int length) {
    if (m_endpoint == nullptr) {
        return 0;  // never started: no viewer to send to
    }
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    for (const CClientSlot& slot : m_endpoint->m_slots) {
        if (slot.IsRegistered() &&
            ws::sendto(m_socket, bytes, length, 0,
                       reinterpret_cast<const ws::SOCKADDR*>(&slot.m_address),
                       sizeof(slot.m_address)) != ws::SOCKET_ERROR) {
            ++sent;
        }
    }
    return sent;
}

}  // namespace velunor
