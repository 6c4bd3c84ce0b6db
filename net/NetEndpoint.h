#pragma once
// The relay's network side: the viewer slots, the TCP and UDP links and the
// two receive areas.

#include <chrono>
#include <cstdint>
#include <optional>

#include "net/ClientSlot.h"
#include "net/Protocol.h"
#include "net/RelayCounters.h"
#include "net/RelayLog.h"
#include "net/TcpLink.h"
#include "net/UdpLink.h"
#include "platform/win/Types.h"

namespace velunor {

// Threads: the main thread only. Socket events arrive as window
// messages in its queue and the frame tick's Send runs from its timer, so
// nothing here is locked.
//
// Ownership: the endpoint holds one use of the socket library from a
// successful Start until it is destroyed; the destructor closes every viewer
// connection, the listening socket and the datagram socket.
class CNetEndpoint {
public:
    using Clock = std::chrono::steady_clock;

    CNetEndpoint();
    // Shuts down and closes every viewer connection, closes both channels
    // and ends the socket-library use that Start began (none if it did not).
    virtual ~CNetEndpoint();
    CNetEndpoint(const CNetEndpoint&) = delete;
    CNetEndpoint& operator=(const CNetEndpoint&) = delete;

    // Begins the socket-library use and opens the TCP, then the UDP channel
    // on the port's low 16 bits (0: the system chooses, separately for
    // each). On failure writes one line to stderr naming the step and the
    // reason, and returns false. Called once per endpoint.
    bool Start(win::HWND window, unsigned port);
    // Routes a socket-event message to its handler; true when a handler ran.
    bool HandleSocketMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                             win::LPARAM lParam);
    // Sends the buffer as one datagram to every registered viewer.
    void Send(const void* data, int length);
    // The frame tick's call, once per tick: a new read turn. While the ticks
    // come, each viewer connection and the datagram socket is read at most
    // READS_PER_TICK times between two ticks; a read event beyond that is
    // left waiting, and this call makes its read (after which the socket's
    // events come again). So a flood costs the thread a bounded share of each
    // tick's period and the thread sleeps for its timer between the turns;
    // the flood's excess stays with the system (TCP holds the sender back,
    // datagrams beyond the socket's buffer are dropped). Without ticks (none
    // for TICK_LAPSE) reads are not bounded, and waiting ones are made at the
    // next socket event.
    void BeginTick();
    // The time from the tick before the last to the last (their BeginTick
    // calls); zero until two ticks began. For a host that tells late ticks.
    Clock::duration TickGap() const { return m_tickGap; }
    // Counts into `counters` from now on (null: stops counting); they must
    // outlive the endpoint or the next call. Sets the slots' gauges at once.
    void SetCounters(RelayCounters* counters);
    // Brings the slots' gauges up to date after a slot was taken, freed or
    // registered (nothing without counters).
    void PublishSlots();
    // For tests: the clock the ticks, the read budget and the echo bound
    // read (Clock::now by default).
    void SetClockForTest(Clock::time_point (*now)()) { m_now = now; }

    // Handlers: the window the event came to, the socket (wParam) and the
    // whole event word (lParam: event low, error high). The result is not
    // looked at by HandleSocketMessage.
    virtual bool OnAccept(win::HWND window, win::WPARAM wParam, win::LPARAM lParam);
    virtual bool OnConnect(win::HWND window, win::WPARAM wParam, win::LPARAM lParam);
    virtual bool OnClose(win::HWND window, win::WPARAM wParam, win::LPARAM lParam);
    virtual bool OnReceive(win::HWND window, win::WPARAM wParam, win::LPARAM lParam);
    virtual bool OnReceiveFrom(win::HWND window, win::WPARAM wParam, win::LPARAM lParam);

    win::HWND m_window;                // receives the socket events; null until Start
    std::int32_t m_ownId;              // own slot id from a hello; -1 until one came
    CTcpLink m_tcp;                    // the TCP control channel
    CUdpLink m_udp;                    // the UDP frame channel
    char m_tcpBuffer[65536];           // receive area of TCP reads (all of it at a time)
    char m_udpBuffer[1024];            // receive area of datagrams
    CClientSlot m_slots[MAX_CLIENTS];  // the viewer slots, indexed by slot id
    CRelayLog m_log;                   // the event lines on stderr
    RelayCounters* m_pCounters;        // not owned; null: nothing counted

    // Reads per socket between two ticks, and how long after a tick the
    // bound holds without the next (a tick that late means no ticks come).
    static constexpr int READS_PER_TICK = 4;
    static constexpr std::chrono::milliseconds TICK_LAPSE{100};

private:
    // One socket's reads in the current turn, and whether a read event of it
    // waits for the next turn.
    struct ReadTurn {
        int reads = 0;
        bool waiting = false;
    };

    // Whether a read of the socket whose turn this is may be made now
    // (counted); false leaves the read waiting for the next tick.
    bool TakeRead(ReadTurn& turn);
    // Whether ticks come: one began less than TICK_LAPSE ago.
    bool Ticking() const;
    // Makes the reads that wait for a turn.
    void TakeWaitingReads();
    // The slot whose connection this is, or null.
    CClientSlot* SlotOf(ws::SOCKET connection);
    // One read of the connection, whose slot is `slot` (null: none holds it).
    bool ReadConnection(ws::SOCKET connection, CClientSlot* slot);
    bool ReadDatagram();

    bool m_started;                // Start began a socket-library use that the destructor ends
    Clock::time_point (*m_now)();  // the clock read
    std::optional<Clock::time_point> m_lastTick;  // BeginTick's last
    Clock::duration m_tickGap{};                  // TickGap's
    ReadTurn m_datagramTurn;                      // the datagram socket's
    ReadTurn m_connectionTurns[MAX_CLIENTS];      // each slot's connection's, by slot id
    bool m_readsWait;                             // some turn's `waiting` is set
};

}  // namespace velunor
