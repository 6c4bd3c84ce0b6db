/*
 * Runs one viewer's side of the protocol as a state machine on a single thread. Start() resolves
 * the host and begins a non-blocking connect; from then on Poll() drives everything: it waits on
 * the sockets, reads datagrams, handles the TCP connection and last runs the timers. m_phase
 * decides what an event on the TCP socket means and which deadline comes next. When a connection
 * ends, both sockets are closed and the phase becomes Retrying, from which RunTimers() calls
 * Connect() again, while the counters and the last picture carry over.
 */
#include "tools/viewer/lib/Client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace viewer {

namespace {

// Datagrams read in one go before Poll() looks at its timers again.
constexpr int kReadBurst = 64;
// Room for the longest datagram a viewer could be sent over IPv4, so that
// the real length of anything that is not a frame is seen.
constexpr std::size_t kReceiveArea = 65536;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

}  // namespace

const char* PhaseText(Phase phase) {
    switch (phase) {
        case Phase::Connecting:
            return "connecting";
        case Phase::AwaitingHello:
            return "connected, waiting for the hello";
        case Phase::WaitingForSlot:
            return "waiting for a free slot";
        case Phase::Registering:
            return "registering";
        case Phase::Receiving:
            return "receiving";
        case Phase::Retrying:
            return "retrying";
        case Phase::Failed:
            return "stopped";
    }
    // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
    // about a phase that has no text.
    return "?";
}

Client::Client(ClientOptions options) : m_options(std::move(options)), m_datagram(kReceiveArea) {}

Client::~Client() {
    CloseSockets();
}

std::string Client::serverText() const {
    return m_options.host + ":" + std::to_string(m_options.port);
}

std::uint16_t Client::datagramPort() const {
    if (m_udp < 0) {
        return 0;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_udp, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

// Blocks while the host is being resolved. True means only that the address is known: the connect
// may still be pending or may already have failed, which phase() tells.
bool Client::Start() {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the relay serves IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(m_options.host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        m_error = "cannot resolve " + m_options.host + ": " +
                  (rc == EAI_SYSTEM ? ErrnoText(errno) : std::string(gai_strerror(rc)));
        // Set directly rather than through SetPhase(), so the phase handler is not called for a
        // host that cannot be resolved; the caller learns it from the return value.
        m_phase = Phase::Failed;
        return false;
    }
    // The hints ask for AF_INET, so ai_addr holds a sockaddr_in. Only the first address is kept,
    // and every reconnect uses it without resolving the host again.
    std::memcpy(&m_server, found->ai_addr, sizeof m_server);
    freeaddrinfo(found);
    m_server.sin_port = htons(m_options.port);
    Connect(Clock::now());
    return true;
}

// Restarts m_phaseSince even when the phase stays the same, but calls the handler only on a real
// change. The first Connect() therefore reports nothing, because m_phase starts out as Connecting.
void Client::SetPhase(Phase phase, Clock::time_point now) {
    m_phaseSince = now;
    if (phase == m_phase) {
        return;
    }
    m_phase = phase;
    if (m_phaseHandler) {
        m_phaseHandler(phase);
    }
}

// Can be called in any state: -1 marks a closed socket, and Poll() leaves a socket marked so out
// of its wait.
void Client::CloseSockets() {
    if (m_tcp >= 0) {
        close(m_tcp);
        m_tcp = -1;
    }
    if (m_udp >= 0) {
        close(m_udp);
        m_udp = -1;
    }
    m_grantedReceive = 0;
}

void Client::Connect(Clock::time_point now) {
    CloseSockets();
    // What belonged to the old connection is forgotten. If 3 bytes of a hello had arrived before
    // it broke, keeping that count would join them to the start of the next hello.
    m_slot = -1;
    m_helloBytes = 0;
    m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_tcp < 0) {
        ConnectFailed(errno, now);
        return;
    }
    SetPhase(Phase::Connecting, now);
    // A non-blocking connect can succeed at once. Otherwise EINPROGRESS is the normal answer, and
    // Poll() picks up the result when the socket becomes writable.
    if (connect(m_tcp, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server) == 0) {
        Connected(now);
    } else if (errno != EINPROGRESS) {
        ConnectFailed(errno, now);
    }
}

void Client::ConnectFailed(int error, Clock::time_point now) {
    CloseSockets();
    m_error = "cannot connect to " + serverText() + ": " + ErrnoText(error);
    // Only a client that has never connected can stop for good here. After one success
    // m_everConnected stays true, and a refused reconnect is simply tried again after the
    // interval.
    if (!m_everConnected && !m_options.retryFirstConnect) {
        SetPhase(Phase::Failed, now);
        return;
    }
    m_retryAt = now + m_options.reconnectInterval;
    SetPhase(Phase::Retrying, now);
}

// Ends a connection that had been established, so it retries whatever retryFirstConnect says. The
// reason is stored before SetPhase(), so a phase handler that asks for error() gets the new text.
void Client::Ended(std::string reason, Clock::time_point now) {
    CloseSockets();
    m_slot = -1;
    m_error = std::move(reason);
    m_retryAt = now + m_options.reconnectInterval;
    SetPhase(Phase::Retrying, now);
}

void Client::Connected(Clock::time_point now) {
    m_everConnected = true;
    ++m_stats.connections;

    // The datagram socket is bound to the local address of the TCP
    // connection: the server accepts a registration only from the IPv4
    // address of the slot's TCP peer, which on a host with several
    // addresses need not be the one an unbound socket would send from.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_tcp, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        Ended("cannot read the connection's local address: " + ErrnoText(errno), now);
        return;
    }
    // Keeps the address but clears the TCP port, so that bind() lets the system choose a free
    // datagram port.
    local.sin_port = 0;
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_udp < 0) {
        Ended("cannot open the datagram socket: " + ErrnoText(errno), now);
        return;
    }
    int wanted = m_options.receiveBufferBytes;
    // The system may grant less than was asked, and that does not end the connection: the size is
    // read back below, and receiveBufferTooSmall() compares it with one frame.
    setsockopt(m_udp, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    getsockopt(m_udp, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength);
    // Linux reports twice the payload room (the rest is its bookkeeping).
    m_grantedReceive = granted / 2;
    if (bind(m_udp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        Ended("cannot bind the datagram socket: " + ErrnoText(errno), now);
        return;
    }
    SetPhase(Phase::AwaitingHello, now);
}

// The phase must be set before this call, because it selects the next interval: with the defaults
// 500 ms while Registering and 2000 ms once Receiving.
void Client::SendRegistration(Clock::time_point now) {
    const auto registration = MakeRegistration(m_slot);
    sendto(m_udp, registration.data(), registration.size(), 0,
           reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server);
    // A failed send is no different from a lost datagram: the next interval repeats it.
    ++m_stats.registrations;
    m_nextRegistration = now + (m_phase == Phase::Receiving ? m_options.refreshInterval
                                                            : m_options.registerInterval);
}

// Does one recv() per call. TCP may deliver the hello in pieces, so m_helloBytes remembers how far
// it has come and the next call continues there. The room passed is never zero, so a result of 0
// can only mean that the server closed the connection.
void Client::ReadControl(Clock::time_point now) {
    std::uint8_t scratch[256];
    const bool wantHello = m_helloBytes < m_hello.size();
    std::uint8_t* into = wantHello ? m_hello.data() + m_helloBytes : scratch;
    const std::size_t room = wantHello ? m_hello.size() - m_helloBytes : sizeof scratch;
    const ssize_t n = recv(m_tcp, into, room, 0);
    if (n == 0) {
        Ended("the server closed the connection", now);
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        }
        Ended("the connection failed: " + ErrnoText(errno), now);
        return;
    }
    if (!wantHello) {
        return;  // the server sends nothing after the hello; whatever comes is dropped
    }
    m_helloBytes += static_cast<std::size_t>(n);
    if (m_helloBytes < m_hello.size()) {
        return;  // the rest of the hello is on its way
    }
    const auto id = ParseHello(m_hello);
    // Valid slots run from 0 to kMaxSlots - 1. Anything else drops the connection and leaves
    // m_slot at -1.
    if (!id || *id < 0 || *id >= kMaxSlots) {
        Ended("the server sent no valid hello", now);
        return;
    }
    m_slot = *id;
    SetPhase(Phase::Registering, now);
    SendRegistration(now);
}

// The burst limit keeps a steady stream from holding up the TCP connection and the timers.
// Datagrams left over stay in the socket, so the next poll() returns at once for them.
void Client::ReadDatagrams(Clock::time_point now) {
    for (int i = 0; i < kReadBurst && m_udp >= 0; ++i) {
        // MSG_TRUNC makes recv report the datagram's real length.
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        const ssize_t n = recvfrom(m_udp, m_datagram.data(), m_datagram.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (n < 0) {
            return;  // EAGAIN: drained; anything else (an ICMP error) is no datagram
        }
        if (source.sin_family != AF_INET || source.sin_addr.s_addr != m_server.sin_addr.s_addr) {
            // Anyone can send to the viewer's port: only the relay's host sends frames.
            ++m_stats.foreign;
            continue;
        }
        if (!IsFrame(static_cast<std::size_t>(n))) {
            ++m_stats.ignored;
            continue;
        }
        const std::span<const std::uint8_t, kPictureBytes> picture(m_datagram.data(),
                                                                   kPictureBytes);
        // m_havePicture is needed because m_lastPicture starts as zeros: without it a first
        // picture that is entirely black would count as unchanged. It survives a reconnect, so a
        // new connection that begins with the same picture reports no change.
        const bool changed =
            !m_havePicture || std::memcmp(m_lastPicture.data(), picture.data(), kPictureBytes) != 0;
        if (changed) {
            std::memcpy(m_lastPicture.data(), picture.data(), kPictureBytes);
            m_havePicture = true;
            ++m_stats.pictures;
        }
        ++m_stats.frames;
        m_stats.bytes += kFrameBytes;
        // The first frame proves that the registration arrived, so the quick repeats stop. With
        // the defaults, a registration sent at 0 ms and a frame at 40 ms move the next one from
        // 500 ms to 2040 ms.
        if (m_phase == Phase::Registering) {
            SetPhase(Phase::Receiving, now);
            m_nextRegistration = now + m_options.refreshInterval;
        }
        if (m_frameHandler) {
            // The picture points into m_datagram, which the next recvfrom() overwrites. Counters
            // and phase are already up to date when the handler runs.
            m_frameHandler(FrameView{picture, changed, now});
        }
    }
}

// Must stay in step with NextDue(): a deadline reported there but not acted on here would stay in
// the past and make Poll() return without waiting, over and over. WaitingForSlot has no timer,
// since its connection stays open and ReadControl() still takes a late hello.
void Client::RunTimers(Clock::time_point now) {
    switch (m_phase) {
        case Phase::AwaitingHello:
            if (now >= m_phaseSince + m_options.slotGrace) {
                SetPhase(Phase::WaitingForSlot, now);
            }
            break;
        case Phase::Registering:
        case Phase::Receiving:
            if (now >= m_nextRegistration) {
                SendRegistration(now);
            }
            break;
        case Phase::Retrying:
            if (now >= m_retryAt) {
                Connect(now);
            }
            break;
        default:
            break;
    }
}

Client::Clock::time_point Client::NextDue() const {
    switch (m_phase) {
        case Phase::AwaitingHello:
            return m_phaseSince + m_options.slotGrace;
        case Phase::Registering:
        case Phase::Receiving:
            return m_nextRegistration;
        case Phase::Retrying:
            return m_retryAt;
        default:
            return Clock::time_point::max();
    }
}

void Client::Poll(std::chrono::milliseconds timeout) {
    if (m_phase == Phase::Failed) {
        return;
    }
    auto now = Clock::now();
    const auto due = NextDue();
    auto wait = timeout;
    if (due != Clock::time_point::max()) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a wait of 0. A
        // deadline already past gives 0, and one 500 ms away with a timeout of 20 ms gives 20. The
        // timeout must not be negative, as std::clamp needs ordered bounds.
        const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        wait = std::clamp(untilDue, std::chrono::milliseconds(0), timeout);
    }

    // Either socket may be absent, hence the remembered indexes. While Retrying there are none,
    // and poll() merely sleeps until the wait is over.
    pollfd fds[2];
    nfds_t count = 0;
    int tcpIndex = -1;
    int udpIndex = -1;
    if (m_tcp >= 0) {
        tcpIndex = static_cast<int>(count);
        fds[count++] = {m_tcp, static_cast<short>(m_phase == Phase::Connecting ? POLLOUT : POLLIN),
                        0};
    }
    if (m_udp >= 0) {
        udpIndex = static_cast<int>(count);
        fds[count++] = {m_udp, POLLIN, 0};
    }
    const int ready = poll(fds, count, static_cast<int>(wait.count()));
    // Read again because poll() may have slept; frame arrivals and new deadlines count from this
    // moment.
    now = Clock::now();
    if (ready > 0) {
        // Datagrams go first: if the server has also closed the connection, ReadControl() closes
        // both sockets, and frames still queued would be lost.
        if (udpIndex >= 0 && (fds[udpIndex].revents & POLLIN)) {
            ReadDatagrams(now);
        }
        // Any event counts, not just the one asked for: an error or hang-up is reported by the
        // calls below.
        if (tcpIndex >= 0 && fds[tcpIndex].revents != 0 && m_tcp >= 0) {
            if (m_phase == Phase::Connecting) {
                int error = 0;
                socklen_t length = sizeof error;
                // Writable means only that the connect has finished; SO_ERROR tells how, with 0
                // for success.
                getsockopt(m_tcp, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    ConnectFailed(error, now);
                } else {
                    Connected(now);
                }
            } else {
                ReadControl(now);
            }
        }
    }
    // Runs after the sockets, so a complete hello that arrives right at the end of the grace time
    // is read first and WaitingForSlot is skipped.
    RunTimers(now);
}

}  // namespace viewer
