/*
 * Plays the relay's side for the viewer tests with two loopback sockets that share one port
 * number: TCP for the connection and its hello, UDP for registrations and frames. A test accepts a
 * connection, sends the hello bytes, receives the registration and sends frames to the address it
 * came from. Neither socket blocks, so Accept and Receive return at once when nothing is there.
 * Accepted connections belong to the caller, who ends them with Close.
 */
#include "tests/viewer/FakeRelay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/kit/SysAddress.h"

#include "tools/viewer/lib/Wire.h"

namespace viewertest {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    return testkit::SysLoopbackAddress(port);
}

}  // namespace

FakeRelay::FakeRelay() {
    // The TCP port is the system's choice; the UDP socket must get the same
    // number, which another test may hold for UDP: try a few ports.
    for (int attempt = 0; attempt < 20 && m_udp < 0; ++attempt) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Port 0 lets the system choose; getsockname then writes the choice back into `address`,
        // which the UDP bind below reuses.
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        // Even with a backlog of 0, Linux lets a connection wait here unaccepted.
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listen, 0) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            break;
        }
        m_port = ntohs(address.sin_port);
        m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (bind(m_udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Gives up both sockets, so the next attempt starts with a new TCP port.
            close(m_udp);
            m_udp = -1;
            close(m_listen);
            m_listen = -1;
        }
    }
    if (m_udp < 0) {
        ADD_FAILURE() << "cannot open the fake relay's sockets";
    }
}

FakeRelay::~FakeRelay() {
    if (m_listen >= 0) {
        close(m_listen);
    }
    if (m_udp >= 0) {
        close(m_udp);
    }
}

int FakeRelay::Accept() {
    return accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

sockaddr_in FakeRelay::Peer(int connection) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length);
    return peer;
}

void FakeRelay::SendBytes(int connection, const std::vector<std::uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error instead of a signal that ends
    // the test program.
    ASSERT_EQ(send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

void FakeRelay::Close(int connection) {
    close(connection);
}

std::optional<Datagram> FakeRelay::Receive() {
    Datagram datagram;
    // Larger than any UDP payload, so nothing is cut off. An empty datagram comes back as a value
    // with no bytes, not as nullopt.
    datagram.bytes.resize(65536);
    socklen_t length = sizeof datagram.source;
    const ssize_t n = recvfrom(m_udp, datagram.bytes.data(), datagram.bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&datagram.source), &length);
    if (n < 0) {
        return std::nullopt;
    }
    datagram.bytes.resize(static_cast<std::size_t>(n));
    return datagram;
}

void FakeRelay::SendTo(const sockaddr_in& to, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(sendto(m_udp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(bytes.size()));
}

std::vector<std::uint8_t> MakeFrame(std::uint8_t fill) {
    std::vector<std::uint8_t> frame(viewer::kFrameBytes, 0);
    std::fill(frame.begin(), frame.begin() + viewer::kPictureBytes, fill);
    return frame;
}

}  // namespace viewertest
