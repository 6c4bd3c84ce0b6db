#pragma once
// Viewers and other peers for the socket and relay tests, made with plain
// POSIX sockets on loopback (the viewers are the test kit's; the header
// itself is free of POSIX names, so the tests can include the socket
// layer's header beside it). Every call is non-blocking or bounded: the
// tests poll them from inside win::PumpUntil so the loop under test keeps
// running. Any thread, one object on one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/kit/Viewers.h"

namespace peers {

using Bytes = std::vector<std::uint8_t>;

// A TCP connection to 127.0.0.1:port: the test kit's TCP viewer, connected
// at construction.
class TcpPeer {
public:
    // Connects (bounded by 2 s). `localIp` picks the source address.
    explicit TcpPeer(std::uint16_t port, const std::string& localIp = "127.0.0.1");
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    bool Connected() const { return viewer_.open() && connected_; }
    // Takes whatever arrived without waiting. False once the connection
    // has ended (closed or reset by the other side).
    bool Poll();
    const Bytes& Received() const { return viewer_.received(); }
    bool Ended() const { return viewer_.ended(); }
    // The error that ended the connection (errno), 0 for a clean end.
    int EndError() const { return viewer_.endError(); }

    void Write(const void* data, std::size_t length);
    void Write(const Bytes& bytes) { Write(bytes.data(), bytes.size()); }
    // An orderly close (FIN).
    void Close() { viewer_.Close(); }
    // A close that resets the connection (SO_LINGER 0).
    void Reset() { viewer_.Reset(); }
    std::uint16_t LocalPort() const { return testkit::LocalPort(viewer_.fd()); }

private:
    testkit::TcpViewer viewer_;
    bool connected_ = false;
};

// A UDP socket bound to ip:port (port 0: any): the test kit's UDP viewer,
// with the datagrams it took.
class UdpPeer {
public:
    explicit UdpPeer(const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool Valid() const { return viewer_.fd() >= 0; }
    std::uint16_t Port() const { return viewer_.port(); }
    // The address and port it is bound to (network byte order).
    testkit::PeerAddress Address() const { return viewer_.LocalAddress(); }
    void SendTo(std::uint16_t port, const void* data, std::size_t length);
    void SendTo(std::uint16_t port, const Bytes& bytes) {
        SendTo(port, bytes.data(), bytes.size());
    }
    // Takes every datagram that arrived, without waiting.
    void Poll();
    std::deque<Bytes>& Datagrams() { return datagrams_; }

private:
    testkit::UdpViewer viewer_;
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

using testkit::HasSecondLoopback;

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
