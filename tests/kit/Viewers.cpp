/*
 * Opens non-blocking IPv4 sockets bound to a chosen loopback host and moves bytes through them for
 * the tests. Each Open puts a new socket into an Fd, which closes the one held before, and drops
 * it again when binding fails. A TCP connection runs from Open through WaitConnected to Poll,
 * which gathers the bytes HelloSlot decodes and keeps how the stream ended. Datagram sockets need
 * no connection: SendTo names the target each time, and Drain or DrainOne takes what waits. The
 * timed waits go through poll with limits scaled by Limit.
 */
#include "tests/kit/Viewers.h"

#include "tests/kit/TimeLimits.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace testkit {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        // Release empties the other object before Reset stores the descriptor here, so two Fds
        // never own it at once; what this one held is closed.
        Reset(other.Release());
    }
    return *this;
}

int Fd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// Must not be given the descriptor already held: it would be closed first and then kept as a dead
// number.
void Fd::Reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

namespace {

sockaddr_in Ipv4Address(const char* host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

// A negative descriptor or a failed getsockname gives the zero address, so LocalPort then returns
// 0.
sockaddr_in SocketName(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return sockaddr_in{};
    }
    return address;
}

PeerAddress AsPeer(const sockaddr_in& a) {
    return {a.sin_addr.s_addr, a.sin_port};
}

// Only TcpViewer passes stream as true, because it connects. TcpSink is a stream socket too but
// passes false, so that bind itself gives it the port its callers ask for.
bool BindTo(int fd, const char* host, bool stream, std::uint16_t port = 0) {
    // A connection's port is then chosen at connect time for its whole
    // address pair, so thousands of short connections (whose ends wait in
    // TIME_WAIT) do not run out of local ports.
    int on = 1;
    if (stream) {
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    }
    const sockaddr_in local = Ipv4Address(host, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

}  // namespace

std::uint16_t LocalPort(int fd) {
    return ntohs(SocketName(fd).sin_port);
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long ThreadPreemptions() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

int CountOpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".."; the other entries are descriptor numbers. With 0, 1 and 2 open,
        // opendir adds a fourth entry and the result is 3.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count - 1;  // the directory's own descriptor
}

bool WaitReadable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    // poll also returns 1 for a hang-up or an error, so true can mean that the next read reports
    // the end. A timeout (0) and a failed or interrupted poll (-1) both give false.
    return ::poll(&p, 1, static_cast<int>(Limit(limit).count())) == 1;
}

bool WaitWritable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(Limit(limit).count())) == 1;
}

bool HasSecondLoopback() {
    UdpViewer probe;
    // Port 0 lets the kernel choose, so a port in use cannot make the host look absent. The
    // probe's socket is closed on return.
    return probe.Open(kHostB);
}

bool TcpViewer::Open(std::uint16_t port, const char* host, const char* server) {
    // Clears what the last connection left, so one viewer can be opened again and HelloSlot does
    // not read an old hello.
    m_received.clear();
    m_closedByPeer = false;
    m_endError = 0;
    m_fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd.valid()) {
        return false;
    }
    if (!BindTo(m_fd.get(), host, true)) {
        m_fd.Reset();
        return false;
    }
    const sockaddr_in to = Ipv4Address(server, port);
    // On a non-blocking socket EINPROGRESS is the normal answer: the handshake goes on and
    // WaitConnected learns its result.
    if (::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        m_fd.Reset();
        return false;
    }
    return true;
}

bool TcpViewer::WaitConnected(std::chrono::milliseconds limit) {
    if (!m_fd.valid() || !WaitWritable(m_fd.get(), limit)) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection becomes writable too, so only SO_ERROR tells success from failure.
    // Reading it also clears it.
    return ::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Reads until the buffer is empty or the stream ends. A call that gets bytes and then the FIN
// appends the bytes and still returns false, so received() is worth reading either way.
bool TcpViewer::Poll() {
    if (!m_fd.valid() || m_closedByPeer) {
        return false;
    }
    std::uint8_t chunk[256];
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            m_received.insert(m_received.end(), chunk, chunk + n);
            continue;
        }
        // Nothing to read now, or not connected: neither counts as an end.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        m_closedByPeer = true;  // 0: FIN; otherwise a reset or another error
        m_endError = n == 0 ? 0 : errno;
        return false;
    }
}

std::optional<int> TcpViewer::HelloSlot() const {
    if (m_received.size() < 4 || m_received[0] != 0xFF || m_received[1] != 0xFF) {
        return std::nullopt;
    }
    // The id is little-endian and signed: FF FF 05 00 gives 5, and FF FF FF FF gives -1. Bytes
    // after the fourth are ignored.
    return static_cast<std::int16_t>(m_received[2] | (m_received[3] << 8));
}

bool TcpViewer::Send(std::span<const std::uint8_t> bytes) {
    if (!m_fd.valid()) {
        return false;
    }
    // A partial send returns false although some bytes have gone out. MSG_NOSIGNAL turns a write
    // to a closed connection into an error instead of a SIGPIPE that would end the process.
    return ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

long TcpViewer::SendSome(std::span<const std::uint8_t> bytes) {
    if (!m_fd.valid()) {
        return -1;
    }
    const ssize_t n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

int TcpViewer::Unsent() const {
    int queued = 0;
    // SIOCOUTQ counts the bytes in the send queue that the peer's TCP has not acknowledged,
    // including those already on their way.
    return m_fd.valid() && ::ioctl(m_fd.get(), SIOCOUTQ, &queued) == 0 ? queued : -1;
}

void TcpViewer::Close() {
    // Only the descriptor goes; received(), ended() and endError() keep their values until the
    // next Open.
    m_fd.Reset();
}

void TcpViewer::Reset() {
    if (!m_fd.valid()) {
        return;
    }
    // Must be set before the close, which then drops unsent data and sends the RST.
    linger hard{1, 0};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_fd.Reset();
}

PeerAddress TcpViewer::LocalAddress() const {
    return AsPeer(SocketName(m_fd.get()));
}

bool TcpSink::Open(const char* host) {
    m_fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd.valid() || !BindTo(m_fd.get(), host, false) || ::listen(m_fd.get(), 4) != 0) {
        m_fd.Reset();
        return false;
    }
    return true;
}

bool UdpViewer::Open(const char* host, int receiveBuffer, std::uint16_t port) {
    m_fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd.valid()) {
        return false;
    }
    // Set before the bind, so no datagram can arrive while the default size still holds.
    if (receiveBuffer > 0) {
        // SO_RCVBUFFORCE passes the system's cap when the process may; the
        // kernel doubles the value for its own bookkeeping either way.
        if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer,
                         sizeof receiveBuffer) != 0) {
            ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
    }
    if (!BindTo(m_fd.get(), host, false, port)) {
        m_fd.Reset();
        return false;
    }
    return true;
}

bool UdpViewer::SendTo(std::uint16_t port, std::span<const std::uint8_t> bytes,
                       const char* server) {
    const sockaddr_in to = Ipv4Address(server, port);
    // A datagram is sent whole or not at all; true means the kernel took it, not that it arrived.
    return ::sendto(m_fd.get(), bytes.data(), bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
}

bool UdpViewer::Register(std::uint16_t port, int slot, const char* server) {
    return SendTo(port, RegistrationBytes(slot), server);
}

int UdpViewer::Drain(std::vector<std::size_t>* lengths, std::vector<std::uint8_t>* lastPayload) {
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so nothing is cut short. One
    // buffer serves all viewers a thread drains.
    static thread_local std::vector<std::uint8_t> buffer(65536);
    int taken = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer.data(), buffer.size(), 0);
        // Zero is an empty datagram, not an end as on TCP, and is counted.
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return taken;  // EAGAIN: nothing more now (or an ICMP error, which is no datagram)
        }
        ++taken;
        if (lengths != nullptr) {
            lengths->push_back(static_cast<std::size_t>(n));
        }
        if (lastPayload != nullptr) {
            lastPayload->assign(buffer.begin(), buffer.begin() + n);
        }
    }
}

int UdpViewer::DrainOne(std::vector<std::uint8_t>* payload) {
    // Grown to take the largest datagram, then cut to what came. An empty datagram returns 0 and
    // no datagram -1; both leave the payload empty.
    payload->resize(65536);
    ssize_t n;
    do {
        n = ::recv(m_fd.get(), payload->data(), payload->size(), 0);
    } while (n < 0 && errno == EINTR);
    payload->resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

PeerAddress UdpViewer::LocalAddress() const {
    return AsPeer(SocketName(m_fd.get()));
}

std::vector<std::uint8_t> RegistrationBytes(int slot) {
    const auto id = static_cast<std::uint16_t>(slot);
    // Slot 258 (0x0102) gives FE FF 02 01. Only the low 16 bits are sent, so -1 goes out as FF FF.
    return {0xFE, 0xFF, static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8)};
}

}  // namespace testkit
