/*
 * Occupies a port through plain POSIX calls, and peeks at a connection without blocking to tell
 * whether the other end has hung up.
 */
#include "tests/app/SystemSockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace apptest {

HeldPort::HeldPort(Kind kind, std::uint16_t port) {
    fd_ = ::socket(AF_INET, kind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    held = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           (kind == Kind::Udp || ::listen(fd_, 4) == 0);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool PeerClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) {
        return false;
    }
    char byte = 0;
    // A result of 0 is an orderly close and a negative one an error such as a reset; 1 means data
    // is waiting, which the peek leaves there.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace apptest
