#pragma once
// The UDP frame channel: the datagram socket that receives registrations and
// sends any buffer to every registered viewer.

#include "platform/sock/WinSock.h"
#include "platform/win/Types.h"

namespace velunor {

class CNetEndpoint;

// A member of the endpoint; main thread only. The datagram socket is the
// link's, but the endpoint's destructor closes it: this destructor does
// nothing.
class CUdpLink {
public:
    CUdpLink();
    virtual ~CUdpLink();
    CUdpLink(const CUdpLink&) = delete;
    CUdpLink& operator=(const CUdpLink&) = delete;

    // Stores the endpoint and the window, then binds the port's low 16 bits.
    bool Start(CNetEndpoint* endpoint, win::HWND window, unsigned port);
    // Opens the datagram socket on 0.0.0.0:port, then registers it for read
    // events.
    bool Bind(unsigned port);
    // Sends the buffer as one datagram to every busy and registered slot, in
    // slot order, straight from the caller's buffer. A failed send loses that
    // datagram for that viewer only; nothing is reported. The number of
    // viewers the system took the datagram for.
    int SendAll(const void* data, int length);

    CNetEndpoint* m_endpoint;  // the owning endpoint; set by Start
    win::HWND m_window;        // receives WM_SOCKET_UDP; set by Start
    ws::SOCKET m_socket;       // the datagram socket; 0 while there is none
};

}  // namespace velunor
