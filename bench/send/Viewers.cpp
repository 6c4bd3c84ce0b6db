/*
 * Plays the receiving side of the send bench and supplies the plain sendto loop it is compared
 * with. A viewer learns its slot from a hello on its TCP connection, and registration passes that
 * slot on from its datagram socket, so PollHellos must have succeeded first. Draining then moves
 * to a thread of its own, which is stopped through an atomic flag and joined.
 */
#include "bench/send/Viewers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/kit/SysAddress.h"

#include <chrono>

namespace sendbench {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    return testkit::SysLoopbackAddress(port);
}

}  // namespace

Viewers::Viewers(std::uint16_t tcpPort, int count)
    : tcp_(static_cast<std::size_t>(count)),
      udp_(static_cast<std::size_t>(count)),
      slots_(count, -1) {
    for (int i = 0; i < count; ++i) {
        tcp_[i].Open(tcpPort);
        udp_[i].Open(testkit::kHostA, 8 << 20);
    }
}

Viewers::~Viewers() {
    StopDraining();
}

bool Viewers::PollHellos() {
    // There is no early exit: each call polls all the viewers, even after one is found without its
    // hello.
    bool all = true;
    for (std::size_t i = 0; i < tcp_.size(); ++i) {
        tcp_[i].Poll();
        if (const auto slot = tcp_[i].HelloSlot()) {
            slots_[i] = *slot;
        } else {
            all = false;
        }
    }
    return all;
}

std::uint16_t Viewers::UdpPort(int viewer) const {
    return udp_[viewer].port();
}

void Viewers::Register(int viewer, std::uint16_t relayUdpPort) {
    udp_[viewer].Register(relayUdpPort, slots_[viewer]);
}

void Viewers::StartDraining() {
    draining_ = true;
    drainer_ = std::thread([this] {
        std::vector<pollfd> waiting;
        for (const testkit::UdpViewer& udp : udp_) {
            waiting.push_back(pollfd{udp.fd(), POLLIN, 0});
        }
        while (draining_.load()) {
            // The 50 ms limit lets the loop see a cleared flag when no datagrams come. After a
            // wake-up all the sockets are drained, whichever one was ready.
            if (::poll(waiting.data(), waiting.size(), 50) <= 0) {
                continue;
            }
            for (testkit::UdpViewer& udp : udp_) {
                received_.fetch_add(static_cast<std::uint64_t>(udp.Drain()));
            }
        }
    });
}

void Viewers::StopDraining() {
    draining_ = false;
    // False if no drainer was started or it was joined before, so the destructor may call this
    // after an explicit stop.
    if (drainer_.joinable()) {
        drainer_.join();
    }
}

PlainSender::PlainSender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int buffer = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    const sockaddr_in local = Loopback(0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
}

PlainSender::~PlainSender() {
    ::close(fd_);
}

double PlainSender::MicrosPerRound(const std::vector<std::uint16_t>& ports, const void* data,
                                   int length, int rounds) {
    // The addresses are built before the clock starts, so only the sendto loop is timed. 200
    // rounds in 2000 us give 10 us, for all the ports together.
    std::vector<sockaddr_in> targets;
    for (std::uint16_t port : ports) {
        targets.push_back(Loopback(port));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const sockaddr_in& target : targets) {
            ::sendto(fd_, data, static_cast<std::size_t>(length), 0,
                     reinterpret_cast<const sockaddr*>(&target), sizeof(target));
        }
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / rounds;
}

}  // namespace sendbench
