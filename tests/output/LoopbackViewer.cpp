/*
 * Plays the viewer's side of the relay protocol with blocking sockets, but polls before each read
 * so that no wait is open-ended. Connect fills slot from the relay's hello, and Register sends
 * that slot back over UDP, so Connect has to succeed first. Receive and Drain then read from the
 * same UDP socket. A failed step leaves its descriptor in tcp or udp, where the destructor closes
 * it.
 */
#include "LoopbackViewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/LoopbackAddress.h"

#include "platform/win/Pump.h"

namespace outtest {

using namespace std::chrono_literals;

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    return testsupport::LoopbackAddress(port);
}

}  // namespace

std::uint16_t FreshPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    // Binding to port 0 makes the system pick a port, and getsockname reads it back. If either
    // fails the result stays 0, which StartOnFreshPort counts as a failed try.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

LoopbackViewer::~LoopbackViewer() {
    if (tcp >= 0) {
        ::close(tcp);
    }
    if (udp >= 0) {
        ::close(udp);
    }
}

bool LoopbackViewer::Connect(std::uint16_t port) {
    tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    if (::connect(tcp, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    // The hello arrives once the relay has handled the accept event.
    std::uint8_t hello[4] = {};
    int have = 0;
    // The relay may run on this same thread, so a blocking recv here would keep it from ever
    // sending the hello. The zero-timeout poll lets messages be handled between looks.
    win::PumpUntil(
        [&] {
            pollfd p{tcp, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                // TCP may split the four bytes, say 3 and then 1, so each read continues at have.
                const ssize_t n = ::recv(tcp, hello + have, sizeof hello - have, 0);
                have += n > 0 ? static_cast<int>(n) : 0;
            }
            return have == 4;
        },
        5000ms);
    if (have != 4 || hello[0] != 0xFF || hello[1] != 0xFF) {
        return false;
    }
    slot = hello[2];
    return true;
}

bool LoopbackViewer::OpenDatagramSocket() {
    udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 1 << 21;  // room for many frames while ticks run ahead
    ::setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local = Loopback(0);
    return ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool LoopbackViewer::Register(std::uint16_t port) {
    if (udp < 0 && !OpenDatagramSocket()) {
        return false;
    }
    const std::uint8_t registration[4] = {0xFE, 0xFF, static_cast<std::uint8_t>(slot), 0};
    const sockaddr_in server = Loopback(port);
    return ::sendto(udp, registration, sizeof registration, 0,
                    reinterpret_cast<const sockaddr*>(&server), sizeof server) == 4;
}

std::vector<std::uint8_t> LoopbackViewer::Receive(std::chrono::milliseconds wait) const {
    pollfd p{udp, POLLIN, 0};
    if (udp < 0 || ::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
        return {};
    }
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    std::vector<std::uint8_t> buffer(65536);
    const ssize_t n = ::recv(udp, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

int LoopbackViewer::Drain() const {
    int count = 0;
    while (!Receive(0ms).empty()) {
        ++count;
    }
    return count;
}

}  // namespace outtest
