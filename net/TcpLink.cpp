#include "net/TcpLink.h"

#include <string>

#include "net/NetEndpoint.h"
#include "net/StartFailure.h"
#include "net/Wire.h"

namespace velunor {

namespace {

// TCP keep-alive on viewer connections: a viewer whose host vanished
// without closing frees its slot after about idle + probes * interval
// (25 s) instead of holding it forever. A live viewer answers the probes
// even when it reads nothing.
constexpr int KEEPALIVE_IDLE_S = 10;
constexpr int KEEPALIVE_INTERVAL_S = 5;
constexpr int KEEPALIVE_PROBES = 3;

// Failures of `accept` that come from the listening socket itself. Every
// other failure (a peer that reset or gave up before it was taken, a
// passing want of descriptors or buffers) leaves the listener open: the
// next connection is taken as usual.
bool ListenerIsBroken(int error) {
    switch (error) {
        case ws::WSAENOTSOCK:
        case ws::WSAEINVAL:
        case ws::WSAEOPNOTSUPP:
        case ws::WSAEFAULT:
        case ws::WSANOTINITIALISED:
            return true;
        default:
            return false;
    }
}

}  // namespace

CTcpLink::CTcpLink() : m_endpoint(nullptr), m_window(nullptr), m_socket(0) {}

CTcpLink::~CTcpLink() {
    if (m_socket != 0) {
        ws::closesocket(m_socket);
        m_socket = 0;
    }
}

bool CTcpLink::Start(CNetEndpoint* endpoint, win::HWND window, unsigned port) {
    m_endpoint = endpoint;
    m_window = window;
    return Listen(port);
}

bool CTcpLink::Listen(unsigned port) {
    const unsigned port16 = port & 0xFFFFu;
    const auto fail = [this, port16](const std::string& step) {
        return AbandonOpening(m_socket, step, port16);
    };

    m_socket = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
    if (m_socket == ws::INVALID_SOCKET) {
        return fail("cannot create the TCP socket");
    }
    if (ws::WSAAsyncSelect(m_socket, m_window, WM_SOCKET_TCP, ws::FD_ACCEPT) != 0) {
        return fail("cannot watch the TCP socket for connections");
    }
    const ws::SOCKADDR_IN address = AnyAddressAt(port16);
    const std::string listenStep = "cannot listen on TCP port " + std::to_string(port16);
    if (ws::bind(m_socket, reinterpret_cast<const ws::SOCKADDR*>(&address), sizeof(address)) ==
        ws::SOCKET_ERROR) {
        return fail(listenStep);
    }
    if (ws::listen(m_socket, 0) == ws::SOCKET_ERROR &&
        ws::WSAGetLastError() != ws::WSAEWOULDBLOCK) {
        return fail(listenStep);
    }
    return true;
}

bool CTcpLink::Accept(win::HWND window) {
    CClientSlot* slot = nullptr;
    for (CClientSlot& candidate : m_endpoint->m_slots) {
        if (!candidate.IsBusy()) {
            slot = &candidate;
            break;
        }
    }
    // A full house: the connection waits with the system until a slot
    // frees (the endpoint's close handler takes it then).
    if (slot == nullptr || m_socket == 0) {
        if (slot == nullptr && m_socket != 0) {
            m_endpoint->m_log.FullHouse();
        }
        return false;
    }

    ws::SOCKADDR_IN address{};
    int addressLength = sizeof(address);
    const ws::SOCKET connection =
        ws::accept(m_socket, reinterpret_cast<ws::SOCKADDR*>(&address), &addressLength);
    if (connection == ws::INVALID_SOCKET) {
        if (ListenerIsBroken(ws::WSAGetLastError())) {
            ws::closesocket(m_socket);
            m_socket = 0;
        }
        return false;
    }

    slot->m_socket = connection;
    slot->ClearAddress();
    slot->m_lastEcho.reset();
    if (ws::WSAAsyncSelect(connection, window, WM_SOCKET_TCP, ws::FD_READ | ws::FD_CLOSE) != 0) {
        ws::closesocket(connection);
        slot->m_socket = 0;
        return false;
    }
    ws::SetKeepAlive(connection, KEEPALIVE_IDLE_S, KEEPALIVE_INTERVAL_S, KEEPALIVE_PROBES);
    m_endpoint->m_log.ViewerTookSlot(address, slot->m_id);
    m_endpoint->PublishSlots();

    char hello[TAG_MESSAGE_BYTES];
    WriteTagMessage(hello, HELLO_TAG, slot->m_id);
    ws::send(connection, hello, TAG_MESSAGE_BYTES, 0);
    return true;
}

}  // namespace velunor
