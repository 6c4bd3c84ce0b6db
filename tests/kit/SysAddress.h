#pragma once
// The IPv4 socket address 127.0.0.1:port, for tests and benchmarks that talk
// to the relay with plain POSIX sockets.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace testkit {

inline sockaddr_in SysLoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace testkit
