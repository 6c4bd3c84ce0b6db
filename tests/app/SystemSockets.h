#pragma once
// Plain system sockets for the tests' other programs: one that holds a port
// so that the relay cannot open it, and a look at whether a viewer's
// connection was closed by the relay. (Apart from the relay's headers: the
// socket layer's names and the system's would clash in one file.)

#include <cstdint>

namespace apptest {

// A socket of the system bound to 0.0.0.0 at `port` (a TCP one listening),
// closed with the object.
class HeldPort {
public:
    enum class Kind { Tcp, Udp };
    HeldPort(Kind kind, std::uint16_t port);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool held = false;

private:
    int fd_ = -1;
};

// Whether the peer has closed the TCP connection `fd` (reads would end),
// without waiting and without taking any data.
bool PeerClosed(int fd);

}  // namespace apptest
