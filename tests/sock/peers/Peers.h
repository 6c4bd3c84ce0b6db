#pragma once
// Viewers and other peers for the socket and relay tests, made with plain
// POSIX sockets on loopback (the header itself is free of POSIX names, so
// the tests can include the socket layer's header beside it). Every call
// is non-blocking or bounded: the tests poll them from inside
// win::PumpUntil so the loop under test keeps running.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace peers {

using Bytes = std::vector<std::uint8_t>;

// A TCP connection to 127.0.0.1:port.
class TcpPeer {
public:
    // Connects (bounded by 2 s). `localIp` picks the source address.
    explicit TcpPeer(std::uint16_t port, const std::string& localIp = "127.0.0.1");
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    bool Connected() const { return fd_ >= 0 && connected_; }
    // Takes whatever arrived without waiting. False once the connection
    // has ended (closed or reset by the other side).
    bool Poll();
    const Bytes& Received() const { return received_; }
    bool Ended() const { return ended_; }
    // The error that ended the connection (errno), 0 for a clean end.
    int EndError() const { return endError_; }

    void Write(const void* data, std::size_t length);
    void Write(const Bytes& bytes) { Write(bytes.data(), bytes.size()); }
    // An orderly close (FIN).
    void Close();
    // A close that resets the connection (SO_LINGER 0).
    void Reset();
    std::uint16_t LocalPort() const;

private:
    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
    int endError_ = 0;
    Bytes received_;
};

// A UDP socket bound to ip:port (port 0: any).
class UdpPeer {
public:
    explicit UdpPeer(const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool Valid() const { return fd_ >= 0; }
    std::uint16_t Port() const;
    void SendTo(std::uint16_t port, const void* data, std::size_t length);
    void SendTo(std::uint16_t port, const Bytes& bytes) {
        SendTo(port, bytes.data(), bytes.size());
    }
    // Takes every datagram that arrived, without waiting.
    void Poll();
    std::deque<Bytes>& Datagrams() { return datagrams_; }

private:
    int fd_ = -1;
    std::deque<Bytes> datagrams_;
};

// A socket that holds a port: TCP bound (and listening when asked) or UDP
// bound, on 0.0.0.0.
class PortHolder {
public:
    PortHolder(bool stream, std::uint16_t port, bool listen);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Holding() const { return holding_; }
    std::uint16_t Port() const;
    int Error() const { return error_; }  // errno of a failed bind

private:
    int fd_ = -1;
    bool holding_ = false;
    int error_ = 0;
};

// Whether this process may bind ports below 1024.
bool MayBindLowPorts();
// Runs `body` in a child process whose effective capabilities lack
// CAP_NET_BIND_SERVICE (as an ordinary user's would). Gives the child's
// exit status (body's result; -1 when it did not end within 10 s or could
// not start) and what it wrote to stderr.
int RunWithoutLowPorts(const std::function<int()>& body, std::string* errorOutput);

// Whether 127.0.0.2 can be bound (a second loopback host).
bool HasSecondLoopback();

// Uses up every free descriptor of the process under a limit lowered to a
// few above the lowest free one, and
// gives them back (and the limit) when it goes.
class DescriptorExhaustion {
public:
    DescriptorExhaustion();
    ~DescriptorExhaustion();
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

    bool Active() const { return active_; }
    // Frees the filler descriptors (the limit stays lowered).
    void Release();

private:
    std::vector<int> fillers_;
    bool active_ = false;
    unsigned long long savedSoft_ = 0;
    unsigned long long savedHard_ = 0;
};

// CPU time (user + system) the process has used so far.
std::chrono::microseconds ProcessCpuTime();

}  // namespace peers
