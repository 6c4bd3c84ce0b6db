/*
 * Provides the far side of the socket tests: TCP and UDP peers, a socket that occupies a port, a
 * child process that cannot take low ports, and a process with no free descriptors. The two peers
 * forward to the test kit's viewers, and the other helpers call the kernel directly. Setup
 * failures are kept in the object instead of being raised, so a test asks Connected, Valid,
 * Holding or Active before it relies on one. PortHolder and DescriptorExhaustion undo their effect
 * on the process in their destructors.
 */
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

}  // namespace

TcpPeer::TcpPeer(std::uint16_t port, const std::string& localIp) {
    connected_ = viewer_.Open(port, localIp.c_str(), testkit::kHostA) &&
                 viewer_.WaitConnected(std::chrono::milliseconds(2000));
}

bool TcpPeer::Poll() {
    return viewer_.Poll();
}

void TcpPeer::Write(const void* data, std::size_t length) {
    viewer_.Send({static_cast<const std::uint8_t*>(data), length});
}

UdpPeer::UdpPeer(const std::string& ip, std::uint16_t port) {
    viewer_.Open(ip.c_str(), 4 << 20, port);
}

void UdpPeer::SendTo(std::uint16_t port, const void* data, std::size_t length) {
    viewer_.SendTo(port, {static_cast<const std::uint8_t*>(data), length});
}

void UdpPeer::Poll() {
    if (viewer_.fd() < 0) {
        return;
    }
    // A negative result ends the drain; a result of 0 still stores an entry.
    for (Bytes datagram; viewer_.DrainOne(&datagram) >= 0;) {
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
    // Listen runs only after a successful bind. On failure the descriptor stays open until the
    // destructor, but holding_ stays false and error_ tells why.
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
    return testkit::LocalPort(fd_);
}

bool MayBindLowPorts() {
    // Port 1 is reserved and never in use: binding it tells whether the
    // process may take ports below 1024 at all.
    PortHolder probe(true, 1, false);
    // Only EACCES means the right is missing; another error, such as EADDRINUSE, still counts as a
    // yes.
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
        // Pid 0 means the calling thread. Version 3 splits the capability set over two 32-bit
        // words, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            // The capability number is 10, so this clears bit 10 of word 0 and leaves the others
            // alone.
            data[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
            ::syscall(SYS_capset, &header, data);
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice. Just the low 8 bits of the result arrive: 256 reads
        // as 0.
        const int result = body();
        ::_exit(result);
    }
    ::close(pipeEnds[1]);
    // The parent's write end had to be closed first, or read would never report the end of the
    // output.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pollfd reading{pipeEnds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is checked before poll because a negative timeout would make it wait
        // forever.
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
    // After the output ends, the child gets up to 400 waits of 5 ms, about 2 s, to exit before it
    // is killed and reaped.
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
    // dup gives the lowest free number, which is closed again at once; descriptor 0 must be open
    // for this.
    const int lowestFree = ::dup(0);
    if (lowestFree < 0) {
        return;
    }
    ::close(lowestFree);
    // The limit is one above the highest number allowed: with 5 as the lowest free, it becomes 13
    // and descriptors 5 to 12 can be filled. The hard limit is untouched, so the soft one can be
    // raised again later.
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
    // errno is still that of the failed open; only EMFILE shows that the lowered limit was what
    // stopped it.
    active_ = errno == EMFILE;
}

DescriptorExhaustion::~DescriptorExhaustion() {
    Release();
    if (savedSoft_ != 0) {
        rlimit limit{static_cast<rlim_t>(savedSoft_), static_cast<rlim_t>(savedHard_)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Clearing the list makes a second call, such as the destructor's, harmless; otherwise it could
// close numbers that have been reused since.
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
