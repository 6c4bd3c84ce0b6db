/*
 * Lets the system pick a TCP port and tries the same number for UDP, starting over with new
 * sockets up to 50 times when that fails.
 */
#include "tests/kit/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

std::uint16_t FindFreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        std::uint16_t port = 0;
        // The order matters: the first bind asks for port 0, getsockname writes the chosen number
        // into `address`, and the second bind then asks for it.
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            port = ntohs(address.sin_port);
        }
        close(tcp);
        close(udp);
        if (port != 0) {
            return port;
        }
    }
    return 0;
}

}  // namespace testkit
