#pragma once
// Viewers made of plain sockets of the system, on loopback: connect over TCP,
// read the hello, register over UDP, receive frame datagrams. Every wait is
// bounded. (Kept apart from the relay's headers: the layer's socket names
// and the system's would clash in one file.)

#include <chrono>
#include <cstdint>
#include <vector>

namespace outtest {

// A port that was free for TCP a moment ago.
std::uint16_t FreshPort();

// One viewer. Join() connects, waits for the hello while the calling
// thread's messages are pumped (the relay handles its accept event there),
// and sends the registration; it does not wait for the relay to take it
// (frames show that).
class LoopbackViewer {
public:
    LoopbackViewer() = default;
    ~LoopbackViewer();
    LoopbackViewer(const LoopbackViewer&) = delete;
    LoopbackViewer& operator=(const LoopbackViewer&) = delete;

    bool Connect(std::uint16_t port);
    // A datagram socket of its own on 127.0.0.1, not yet registered.
    bool OpenDatagramSocket();
    // From that socket (opened first if need be) to the port.
    bool Register(std::uint16_t port);
    bool Join(std::uint16_t port) { return Connect(port) && Register(port); }

    // The next datagram within the wait, or an empty vector.
    std::vector<std::uint8_t> Receive(std::chrono::milliseconds wait) const;
    // Takes every datagram waiting; how many there were.
    int Drain() const;

    int tcp = -1;
    int udp = -1;
    int slot = -1;
};

}  // namespace outtest
