#pragma once
// The far side of the relay for every test and benchmark: viewers made of
// plain POSIX sockets on loopback addresses (127.0.0.1, or 127.0.0.2 as a
// "foreign host"), and the process accounting the tests compare against a
// baseline. (The header is free of POSIX names, so it can be included next
// to the socket layer's own declarations.)
//
// Every call here is non-blocking or bounded in time, so a test that loses
// its peer fails instead of hanging. Threads: each object is used by one
// thread at a time (any thread).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testkit {

// An owned descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// An IPv4 address and port as a socket address holds them: both in
// network byte order. (No POSIX type here: this header is included next to
// the socket layer's own declarations.)
struct PeerAddress {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const PeerAddress&) const = default;
};

// 127.0.0.1 and the second loopback host.
inline constexpr const char* kHostA = "127.0.0.1";
inline constexpr const char* kHostB = "127.0.0.2";

// Whether 127.0.0.2 can be bound (a second loopback host).
bool HasSecondLoopback();

// The local port of a bound socket, 0 when it cannot be had.
std::uint16_t LocalPort(int fd);
// The number of descriptors the process holds now (/proc/self/fd).
int CountOpenDescriptors();
// The CPU time the calling thread has used, in seconds.
double ThreadCpuSeconds();
// How many times the system has taken the CPU from the calling thread while
// it could run (involuntary context switches).
long ThreadPreemptions();
// Waits up to `limit` (times the emulation factor, TimeLimits.h) until `fd`
// is readable; true when it is.
bool WaitReadable(int fd, std::chrono::milliseconds limit);
// Waits up to `limit` (times the same factor) until `fd` is writable (a
// connection: established).
bool WaitWritable(int fd, std::chrono::milliseconds limit);

// A viewer's TCP control connection from a chosen loopback host.
class TcpViewer {
public:
    // Starts a non-blocking connection from `host` (any local port) to
    // `server`:`port`. False when no socket could be made (descriptors
    // exhausted, say).
    bool Open(std::uint16_t port, const char* host = kHostA, const char* server = kHostA);
    // Waits up to `limit` for the connection begun by Open to be made; true
    // when it was (false when it failed or is still pending).
    bool WaitConnected(std::chrono::milliseconds limit);
    // Reads whatever has arrived (without waiting) and appends it; false once
    // the relay closed or reset the connection.
    bool Poll();
    // Whether the relay closed or reset the connection (seen by Poll), and
    // the error that ended it (errno; 0 for an orderly close).
    bool ended() const { return m_closedByPeer; }
    int endError() const { return m_endError; }
    // The slot id of the hello, once its four bytes have arrived intact.
    std::optional<int> HelloSlot() const;
    const std::vector<std::uint8_t>& received() const { return m_received; }
    bool Send(std::span<const std::uint8_t> bytes);
    // Sends what fits now: the number of bytes taken, 0 when the buffer is
    // full, -1 when the connection failed.
    long SendSome(std::span<const std::uint8_t> bytes);
    // Bytes sent that the relay's side has not yet taken into its buffer;
    // -1 when unknown.
    int Unsent() const;
    // An orderly close (FIN).
    void Close();
    // A reset (RST): linger on with time 0, then close.
    void Reset();
    bool open() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    // The connection's own address, which is the relay's view of its peer.
    PeerAddress LocalAddress() const;

private:
    Fd m_fd;
    std::vector<std::uint8_t> m_received;
    bool m_closedByPeer = false;
    int m_endError = 0;
};

// A viewer's datagram socket on a chosen loopback host.
class UdpViewer {
public:
    // Binds to `host` at an ephemeral port. `receiveBuffer` > 0 asks for that
    // receive buffer size (forced when the process may, so a small value is
    // really small).
    // `port` 0 is any free one.
    bool Open(const char* host = kHostA, int receiveBuffer = 0, std::uint16_t port = 0);
    bool SendTo(std::uint16_t port, std::span<const std::uint8_t> bytes,
                const char* server = kHostA);
    bool Register(std::uint16_t port, int slot, const char* server = kHostA);
    // Takes every datagram waiting now. Each one's length is appended to
    // `lengths` when given; returns how many were taken.
    int Drain(std::vector<std::size_t>* lengths = nullptr,
              std::vector<std::uint8_t>* lastPayload = nullptr);
    // Takes one waiting datagram into `payload`; its length, or -1 when none waits.
    int DrainOne(std::vector<std::uint8_t>* payload);
    PeerAddress LocalAddress() const;
    std::uint16_t port() const { return LocalPort(m_fd.get()); }
    int fd() const { return m_fd.get(); }
    void Close() { m_fd.Reset(); }

private:
    Fd m_fd;
};

// A listening socket that never accepts: the kernel makes the connections
// to it, and what they send fills their buffers, read by nobody. The far end
// of a load that must reach no relay.
class TcpSink {
public:
    bool Open(const char* host = kHostA);
    std::uint16_t port() const { return LocalPort(m_fd.get()); }

private:
    Fd m_fd;
};

// The registration bytes for a slot (tag FE FF, then the id little-endian).
std::vector<std::uint8_t> RegistrationBytes(int slot);

}  // namespace testkit
