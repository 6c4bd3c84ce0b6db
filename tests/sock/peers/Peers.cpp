#include "tests/sock/peers/Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace peers {

namespace {

sockaddr_in Loopback(const std::string& ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

std::uint16_t LocalPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

TcpPeer::TcpPeer(std::uint16_t port, const std::string& localIp) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    const sockaddr_in local = Loopback(localIp, 0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    SetNonBlocking(fd_);
    const sockaddr_in remote = Loopback("127.0.0.1", port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) == 0) {
        connected_ = true;
        return;
    }
    if (errno != EINPROGRESS) {
        return;
    }
    pollfd waiting{fd_, POLLOUT, 0};
    if (::poll(&waiting, 1, 2000) == 1) {
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        connected_ = error == 0;
    }
}

TcpPeer::~TcpPeer() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TcpPeer::Poll() {
    if (fd_ < 0 || ended_) {
        return false;
    }
    for (;;) {
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            received_.insert(received_.end(), chunk, chunk + n);
            continue;
        }
        if (n == 0) {
            ended_ = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ended_ = true;
            endError_ = errno;
        }
        return !ended_;
    }
}

void TcpPeer::Write(const void* data, std::size_t length) {
    if (fd_ >= 0) {
        ::send(fd_, data, length, MSG_NOSIGNAL);
    }
}

void TcpPeer::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TcpPeer::Reset() {
    if (fd_ >= 0) {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        Close();
    }
}

std::uint16_t TcpPeer::LocalPort() const {
    return LocalPortOf(fd_);
}

UdpPeer::UdpPeer(const std::string& ip, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        return;
    }
    const int receiveBuffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    const sockaddr_in local = Loopback(ip, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint16_t UdpPeer::Port() const {
    return LocalPortOf(fd_);
}

void UdpPeer::SendTo(std::uint16_t port, const void* data, std::size_t length) {
    const sockaddr_in remote = Loopback("127.0.0.1", port);
    ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
}

void UdpPeer::Poll() {
    if (fd_ < 0) {
        return;
    }
    for (;;) {
        Bytes datagram(65536);
        const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (n < 0) {
            return;
        }
        datagram.resize(static_cast<std::size_t>(n));
        datagrams_.push_back(std::move(datagram));
    }
}

PortHolder::PortHolder(bool stream, std::uint16_t port, bool listen) {
    fd_ = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Loopback("0.0.0.0", port);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        (listen && ::listen(fd_, 4) != 0)) {
        error_ = errno;
        return;
    }
    holding_ = true;
}

PortHolder::~PortHolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint16_t PortHolder::Port() const {
    return LocalPortOf(fd_);
}

bool MayBindLowPorts() {
    // Port 1 is reserved and never in use: binding it tells whether the
    // process may take ports below 1024 at all.
    PortHolder probe(true, 1, false);
    return probe.Holding() || probe.Error() != EACCES;
}

int RunWithoutLowPorts(const std::function<int()>& body, std::string* errorOutput) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return -1;
    }
    if (child == 0) {
        ::dup2(pipeEnds[1], 2);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
            ::syscall(SYS_capset, &header, data);
        }
        const int result = body();
        ::_exit(result);
    }
    ::close(pipeEnds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pollfd reading{pipeEnds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&reading, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[512];
        const ssize_t n = ::read(pipeEnds[0], chunk, sizeof(chunk));
        if (n <= 0) {
            break;
        }
        output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 400 && !ended; ++tries) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) {
            ::usleep(5000);
        }
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    if (errorOutput != nullptr) {
        *errorOutput = output;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasSecondLoopback() {
    UdpPeer probe("127.0.0.2");
    return probe.Valid();
}

DescriptorExhaustion::DescriptorExhaustion() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    savedSoft_ = limit.rlim_cur;
    savedHard_ = limit.rlim_max;
    // The limit is a few descriptors above the lowest free one, so filling
    // it takes few, and giving them back frees some below the limit.
    constexpr int fillerCount = 8;
    const int lowestFree = ::dup(0);
    if (lowestFree < 0) {
        return;
    }
    ::close(lowestFree);
    limit.rlim_cur = static_cast<rlim_t>(lowestFree + fillerCount);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            break;
        }
        fillers_.push_back(fd);
    }
    active_ = errno == EMFILE;
}

DescriptorExhaustion::~DescriptorExhaustion() {
    Release();
    if (savedSoft_ != 0) {
        rlimit limit{static_cast<rlim_t>(savedSoft_), static_cast<rlim_t>(savedHard_)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void DescriptorExhaustion::Release() {
    for (int fd : fillers_) {
        ::close(fd);
    }
    fillers_.clear();
}

std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace peers
