#pragma once
// Addresses of the socket layer's own sockets, for the tests. Any thread.

#include <cstdint>

#include "platform/sock/WinSock.h"

namespace testkit::layer {

// 127.0.0.1 at the port.
inline ws::SOCKADDR_IN LoopbackAddress(std::uint16_t port) {
    ws::SOCKADDR_IN address{};
    address.sin_family = ws::AF_INET;
    address.sin_port = ws::htons(port);
    address.sin_addr.s_addr = ws::htonl(ws::INADDR_LOOPBACK);
    return address;
}

// The port a socket of the layer is bound to; 0 when it has none.
inline std::uint16_t LocalPort(ws::SOCKET s) {
    ws::SOCKADDR_IN address{};
    int length = sizeof(address);
    if (ws::getsockname(s, reinterpret_cast<ws::SOCKADDR*>(&address), &length) != 0) {
        return 0;
    }
    return ws::ntohs(address.sin_port);
}

}  // namespace testkit::layer
