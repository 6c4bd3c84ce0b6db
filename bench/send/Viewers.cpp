#include "bench/send/Viewers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/LoopbackAddress.h"

#include <chrono>

namespace sendbench {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    return testsupport::LoopbackAddress(port);
}

}  // namespace

Viewers::Viewers(std::uint16_t tcpPort, int count) : hellos_(count), slots_(count, -1) {
    for (int i = 0; i < count; ++i) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in relay = Loopback(tcpPort);
        ::connect(tcp, reinterpret_cast<const sockaddr*>(&relay), sizeof(relay));
        tcp_.push_back(tcp);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int buffer = 8 << 20;
        ::setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        ::setsockopt(udp, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer));
        const sockaddr_in local = Loopback(0);
        ::bind(udp, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        udp_.push_back(udp);
    }
}

Viewers::~Viewers() {
    StopDraining();
    for (int fd : tcp_) {
        ::close(fd);
    }
    for (int fd : udp_) {
        ::close(fd);
    }
}

bool Viewers::PollHellos() {
    bool all = true;
    for (std::size_t i = 0; i < tcp_.size(); ++i) {
        std::uint8_t bytes[4];
        const ssize_t n = ::recv(tcp_[i], bytes, 4 - hellos_[i].size(), MSG_DONTWAIT);
        if (n > 0) {
            hellos_[i].insert(hellos_[i].end(), bytes, bytes + n);
        }
        if (hellos_[i].size() == 4) {
            slots_[i] = hellos_[i][2];
        } else {
            all = false;
        }
    }
    return all;
}

std::uint16_t Viewers::UdpPort(int viewer) const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(udp_[viewer], reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void Viewers::Register(int viewer, std::uint16_t relayUdpPort) {
    const std::uint8_t registration[4] = {0xFE, 0xFF, static_cast<std::uint8_t>(slots_[viewer]), 0};
    const sockaddr_in relay = Loopback(relayUdpPort);
    ::sendto(udp_[viewer], registration, sizeof(registration), 0,
             reinterpret_cast<const sockaddr*>(&relay), sizeof(relay));
}

void Viewers::StartDraining() {
    draining_ = true;
    drainer_ = std::thread([this] {
        std::vector<pollfd> waiting;
        for (int fd : udp_) {
            waiting.push_back(pollfd{fd, POLLIN, 0});
        }
        std::vector<std::uint8_t> buffer(65536);
        while (draining_.load()) {
            if (::poll(waiting.data(), waiting.size(), 50) <= 0) {
                continue;
            }
            for (int fd : udp_) {
                while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                    received_.fetch_add(1);
                }
            }
        }
    });
}

void Viewers::StopDraining() {
    draining_ = false;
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
