#pragma once
// The TCP control channel: the listening socket, the taking of each new
// connection into a free viewer slot with a hello.

#include "platform/sock/WinSock.h"
#include "platform/win/Types.h"

namespace velunor {

class CNetEndpoint;

// A member of the endpoint; main thread only. Owns the listening socket;
// each accepted connection belongs to the slot that holds it.
class CTcpLink {
public:
    CTcpLink();
    // Closes the listening socket when there is one; no viewer connection.
    virtual ~CTcpLink();
    CTcpLink(const CTcpLink&) = delete;
    CTcpLink& operator=(const CTcpLink&) = delete;

    // Stores the endpoint and the window, then listens on the port's low
    // 16 bits.
    bool Start(CNetEndpoint* endpoint, win::HWND window, unsigned port);
    // Opens the listening socket on 0.0.0.0:port, registered for accept
    // events before it is bound.
    bool Listen(unsigned port);
    // Takes one pending connection into the lowest free slot and sends it
    // the hello; connections of the same viewer are registered for `window`.
    bool Accept(win::HWND window);

    CNetEndpoint* m_endpoint;  // the owning endpoint; set by Start
    win::HWND m_window;        // receives WM_SOCKET_TCP; set by Start
    ws::SOCKET m_socket;       // the listening socket; 0 while there is none
};

}  // namespace velunor
