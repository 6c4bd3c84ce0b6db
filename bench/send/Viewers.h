#pragma once
// The bench's viewers (the test kit's TCP and UDP viewers) and its
// baseline, a raw POSIX socket (this header is free of POSIX names so the
// relay side can include it).

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tests/kit/Viewers.h"

namespace sendbench {

// Viewers on 127.0.0.1: a TCP connection and a datagram socket each, and
// a thread that drains every datagram socket. Main thread; the drainer
// thread alone uses the datagram sockets while it runs.
class Viewers {
public:
    Viewers(std::uint16_t tcpPort, int count);
    ~Viewers();
    Viewers(const Viewers&) = delete;
    Viewers& operator=(const Viewers&) = delete;

    // Reads hellos without waiting; true once every viewer has its own.
    bool PollHellos();
    int SlotOf(int viewer) const { return slots_[viewer]; }
    std::uint16_t UdpPort(int viewer) const;
    void Register(int viewer, std::uint16_t relayUdpPort);

    void StartDraining();
    void StopDraining();
    std::uint64_t DatagramsReceived() const { return received_.load(); }

private:
    std::vector<testkit::TcpViewer> tcp_;
    std::vector<testkit::UdpViewer> udp_;
    std::vector<int> slots_;
    std::atomic<bool> draining_{false};
    std::atomic<std::uint64_t> received_{0};
    std::thread drainer_;
};

// The baseline: one plain sendto per port from a raw socket, `rounds`
// times; microseconds per round.
class PlainSender {
public:
    PlainSender();
    ~PlainSender();
    PlainSender(const PlainSender&) = delete;
    PlainSender& operator=(const PlainSender&) = delete;

    double MicrosPerRound(const std::vector<std::uint16_t>& ports, const void* data, int length,
                          int rounds);

private:
    int fd_ = -1;
};

}  // namespace sendbench
