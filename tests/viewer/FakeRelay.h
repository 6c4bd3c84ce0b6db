#pragma once
// A stand-in for the relay's two sockets, on plain POSIX sockets bound to
// 127.0.0.1 at an ephemeral port shared by TCP and UDP, so that tests can
// script what a viewer is sent and see what it sends. Non-blocking; every
// call returns at once. One thread at a time.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace viewertest {

struct Datagram {
    std::vector<std::uint8_t> bytes;
    sockaddr_in source{};
};

class FakeRelay {
public:
    FakeRelay();  // fails the test (ADD_FAILURE) when the sockets cannot be opened
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    std::uint16_t port() const { return m_port; }

    // A pending connection taken from the listening socket, or -1.
    int Accept();
    // The peer address of an accepted connection.
    static sockaddr_in Peer(int connection);
    static void SendBytes(int connection, const std::vector<std::uint8_t>& bytes);
    static void Close(int connection);

    std::optional<Datagram> Receive();
    void SendTo(const sockaddr_in& to, const std::vector<std::uint8_t>& bytes);

private:
    int m_listen = -1;
    int m_udp = -1;
    std::uint16_t m_port = 0;
};

// A frame datagram whose picture bytes are all `fill`, padding zero.
std::vector<std::uint8_t> MakeFrame(std::uint8_t fill);

}  // namespace viewertest
