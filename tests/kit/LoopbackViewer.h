#pragma once
// A viewer that joins the relay as the program's own viewers do, on the
// test kit's TCP and UDP viewers: connect, wait for the hello while the
// calling thread's messages are pumped (the relay handles its accept event
// there), register over UDP, receive frame datagrams. Every wait is bounded.
// Main thread (it pumps the message loop); the header is free of POSIX
// names, so it can be included next to the relay's headers.

#include <chrono>
#include <cstdint>
#include <vector>

#include "tests/kit/Viewers.h"

namespace testkit {

class LoopbackViewer {
public:
    LoopbackViewer() = default;
    LoopbackViewer(const LoopbackViewer&) = delete;
    LoopbackViewer& operator=(const LoopbackViewer&) = delete;

    // Connects to 127.0.0.1:port and pumps until the hello; false without one.
    bool Connect(std::uint16_t port);
    // A datagram socket of its own on 127.0.0.1, not yet registered.
    bool OpenDatagramSocket();
    // From that socket (opened first if need be) to the port. It does not
    // wait for the relay to take it (frames show that).
    bool Register(std::uint16_t port);
    bool Join(std::uint16_t port) { return Connect(port) && Register(port); }

    // The next datagram within the wait, or an empty vector.
    std::vector<std::uint8_t> Receive(std::chrono::milliseconds wait) const;
    // Takes every datagram waiting; how many there were.
    int Drain() const;

    // The connection's descriptor (-1 before Connect).
    int tcpFd() const { return m_tcp.fd(); }
    // The slot of the hello, -1 before one came.
    int slot = -1;

private:
    TcpViewer m_tcp;
    mutable UdpViewer m_udp;  // receiving takes datagrams, not the viewer's state
};

}  // namespace testkit
