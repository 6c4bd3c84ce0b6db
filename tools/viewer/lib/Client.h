#pragma once
// One viewer of the relay: the TCP connection that gets the slot, the
// datagram socket that registers and receives the frames, and the viewer's
// own behaviour around them (re-registering until the first frame and every
// 2 s after it, waiting for a free slot, reconnecting after the server went
// away). Frames are taken only from the relay's address, the host of the TCP
// connection; datagrams from anywhere else are counted apart and dropped.
//
// Threads: a Client is used by one thread only, the one that calls Start()
// and Poll(); its handlers run on that thread, inside Poll(). ClientThread
// runs one on a thread of its own for callers that need that.

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/viewer/lib/Wire.h"

namespace viewer {

enum class Phase {
    Connecting,      // the TCP connection is being opened
    AwaitingHello,   // connected; the hello has not come yet
    WaitingForSlot,  // connected, but no hello after the grace time: every slot is taken
    Registering,     // the hello came; the registration goes out until the first frame
    Receiving,       // frames arrive
    Retrying,        // the connection failed or ended; the next attempt is due at retry time
    Failed,          // stopped for good: the first connection failed and retrying it is off
};

// The words the status line and stderr use for a phase ("waiting for a free slot").
const char* PhaseText(Phase phase);

struct ClientOptions {
    std::string host;
    std::uint16_t port = kDefaultPort;
    // Asked of the system for the datagram socket: room for several frames,
    // so that a short stall of the reading thread loses none.
    int receiveBufferBytes = 8 * static_cast<int>(kFrameBytes);
    // The registration is sent again at this interval until the first frame
    // arrives; the server only replaces the address, so repeating is harmless
    // and a lost registration datagram costs one interval.
    std::chrono::milliseconds registerInterval{500};
    // While frames arrive, the registration is repeated at this interval:
    // a registration from elsewhere that moved the frames (a forged one, or
    // a NAT mapping that changed) is undone within it.
    std::chrono::milliseconds refreshInterval{2000};
    // Pause before the next connection attempt after one ended or failed.
    std::chrono::milliseconds reconnectInterval{2000};
    // A connection that brings no hello within this time is reported as
    // waiting for a free slot (the server takes connections only into a slot).
    std::chrono::milliseconds slotGrace{1000};
    // Off for the command-line modes: a first connection that is refused or
    // fails ends the client (Phase::Failed). A connection that ends later is
    // always retried.
    bool retryFirstConnect = false;
};

struct ClientStats {
    std::uint64_t frames = 0;         // frame datagrams received
    std::uint64_t pictures = 0;       // frames whose picture differs from the frame before
    std::uint64_t bytes = 0;          // bytes of those frame datagrams
    std::uint64_t ignored = 0;        // datagrams of any other length from the relay
    std::uint64_t foreign = 0;        // datagrams from any other address, dropped unread
    std::uint64_t registrations = 0;  // registration datagrams sent
    std::uint64_t connections = 0;    // TCP connections opened
};

// One received frame, valid only during the frame handler's call.
struct FrameView {
    std::span<const std::uint8_t, kPictureBytes> picture;  // R G B, top row first
    bool changed = false;  // the first picture, or one that differs from the one before
    std::chrono::steady_clock::time_point arrival;
};

class Client {
public:
    using Clock = std::chrono::steady_clock;
    using FrameHandler = std::function<void(const FrameView&)>;
    using PhaseHandler = std::function<void(Phase)>;

    explicit Client(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Resolves the host (IPv4) and opens the first connection. False, with
    // the reason in error(), when the host cannot be resolved; a refused
    // connection shows in phase() and error() once Poll() has run.
    bool Start();
    // Waits at most `timeout` for the sockets or the next due timer, then
    // handles whatever is ready. Returns at once in Phase::Failed.
    void Poll(std::chrono::milliseconds timeout);

    void SetFrameHandler(FrameHandler handler) { m_frameHandler = std::move(handler); }
    void SetPhaseHandler(PhaseHandler handler) { m_phaseHandler = std::move(handler); }

    Phase phase() const { return m_phase; }
    int slot() const { return m_slot; }  // -1 while no hello was read on this connection
    const ClientStats& stats() const { return m_stats; }
    const std::string& error() const { return m_error; }  // the last failure, "" if none
    std::string serverText() const;                       // "host:port"
    // What the system granted for the datagram socket's receive buffer, as
    // payload bytes (0 before the socket exists).
    int receiveBufferBytes() const { return m_grantedReceive; }
    bool receiveBufferTooSmall() const {
        return m_grantedReceive > 0 && m_grantedReceive < static_cast<int>(kFrameBytes);
    }
    // The local port of the datagram socket, 0 while there is none.
    std::uint16_t datagramPort() const;

private:
    void Connect(Clock::time_point now);
    void Connected(Clock::time_point now);
    void ConnectFailed(int error, Clock::time_point now);
    void Ended(std::string reason, Clock::time_point now);
    void CloseSockets();
    void ReadControl(Clock::time_point now);
    void ReadDatagrams(Clock::time_point now);
    void SendRegistration(Clock::time_point now);
    void RunTimers(Clock::time_point now);
    Clock::time_point NextDue() const;
    void SetPhase(Phase phase, Clock::time_point now);

    ClientOptions m_options;
    sockaddr_in m_server{};
    int m_tcp = -1;
    int m_udp = -1;
    bool m_everConnected = false;
    Phase m_phase = Phase::Connecting;
    Clock::time_point m_phaseSince{};
    Clock::time_point m_nextRegistration{};
    Clock::time_point m_retryAt{};
    int m_slot = -1;
    std::array<std::uint8_t, kMessageBytes> m_hello{};
    std::size_t m_helloBytes = 0;
    int m_grantedReceive = 0;
    std::vector<std::uint8_t> m_datagram;  // receive area, larger than a frame
    std::array<std::uint8_t, kPictureBytes> m_lastPicture{};
    bool m_havePicture = false;
    ClientStats m_stats;
    std::string m_error;
    FrameHandler m_frameHandler;
    PhaseHandler m_phaseHandler;
};

}  // namespace viewer
