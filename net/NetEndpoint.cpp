#include "net/NetEndpoint.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "net/StartFailure.h"
#include "net/Wire.h"

namespace velunor {

namespace {

// A TCP read takes at most this many bytes (the whole receive area); the
// rest waits for the next read event. Bytes from a viewer are dropped, so a
// large read is what keeps a peer that sends junk cheap.
constexpr int TCP_READ_BYTES = static_cast<int>(sizeof(CNetEndpoint::m_tcpBuffer));

// A connection's hello-shaped messages are answered at most once in this
// time; the others are dropped. Each answer goes to every registered
// viewer, so without the bound one peer's bytes would be multiplied by the
// number of viewers.
constexpr auto ECHO_INTERVAL = std::chrono::seconds(1);

// The socket named by a message's first parameter; 0 (which names no
// socket, only a free slot) when the value does not fit a handle.
ws::SOCKET MessageSocket(win::WPARAM wParam) {
    return wParam > UINT32_MAX ? 0 : static_cast<ws::SOCKET>(wParam);
}

}  // namespace

CNetEndpoint::CNetEndpoint()
    : m_window(nullptr),
      m_ownId(-1),
      m_tcpBuffer{},
      m_udpBuffer{},
      m_pCounters(nullptr),
      m_started(false),
      m_now(&Clock::now),
      m_readsWait(false) {}

CNetEndpoint::~CNetEndpoint() {
    for (CClientSlot& slot : m_slots) {
        if (slot.m_socket != 0) {
            ws::shutdown(slot.m_socket, ws::SD_BOTH);
            ws::closesocket(slot.m_socket);
            slot.m_socket = 0;
        }
    }
    if (m_tcp.m_socket != 0) {
        ws::closesocket(m_tcp.m_socket);
        m_tcp.m_socket = 0;
    }
    if (m_udp.m_socket != 0) {
        ws::closesocket(m_udp.m_socket);
        m_udp.m_socket = 0;
    }
    if (m_started) {
        ws::WSACleanup();
    }
    if (m_pCounters != nullptr) {
        m_pCounters->slotsTaken.store(0, std::memory_order_relaxed);
        m_pCounters->viewersRegistered.store(0, std::memory_order_relaxed);
    }
}

bool CNetEndpoint::Start(win::HWND window, unsigned port) {
    m_window = window;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        m_slots[i].m_socket = 0;
        m_slots[i].m_id = i;
    }

    // Probe for the highest version the library offers, then begin the
    // real use with it.
    ws::WSADATA data{};
    int result = ws::WSAStartup(ws::MAKEWORD(1, 1), &data);
    if (result != 0) {
        ReportStartFailure("cannot start the socket library", result, 0);
        return false;
    }
    const ws::WORD highest = data.wHighVersion;
    if (ws::WSACleanup() != 0) {
        ReportStartFailure("cannot end the socket library probe", ws::WSAGetLastError(), 0);
        return false;
    }
    result = ws::WSAStartup(highest, &data);
    if (result != 0) {
        ReportStartFailure("cannot start the socket library", result, 0);
        return false;
    }
    m_started = true;

    if (!m_tcp.Start(this, window, port)) {
        return false;
    }
    return m_udp.Start(this, window, port);
}

bool CNetEndpoint::HandleSocketMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                       win::LPARAM lParam) {
    if (m_readsWait && !Ticking()) {
        TakeWaitingReads();  // no tick is coming to make them
    }
    const long event = ws::WSAGETSELECTEVENT(lParam);
    if (message == WM_SOCKET_TCP) {
        switch (event) {
            case ws::FD_READ:
                OnReceive(window, wParam, lParam);
                return true;
            case ws::FD_ACCEPT:
                OnAccept(window, wParam, lParam);
                return true;
            case ws::FD_CONNECT:
                OnConnect(window, wParam, lParam);
                return true;
            case ws::FD_CLOSE:
                OnClose(window, wParam, lParam);
                return true;
            default:
                return false;
        }
    }
    if (message == WM_SOCKET_UDP && event == ws::FD_READ) {
        OnReceiveFrom(window, wParam, lParam);
        return true;
    }
    return false;
}

void CNetEndpoint::Send(const void* data, int length) {
    m_log.Poll();
    const int sent = m_udp.SendAll(data, length);
    if (m_pCounters != nullptr) {
        RelayCounters::Add(m_pCounters->datagramsSent, static_cast<std::uint64_t>(sent));
        // The gauge is this thread's own: exact here.
        const auto registered =
            static_cast<int>(m_pCounters->viewersRegistered.load(std::memory_order_relaxed));
        if (registered > sent) {
            RelayCounters::Add(m_pCounters->sendFailures,
                               static_cast<std::uint64_t>(registered - sent));
        }
    }
}

void CNetEndpoint::BeginTick() {
    const Clock::time_point now = m_now();
    m_tickGap = m_lastTick ? now - *m_lastTick : Clock::duration::zero();
    m_lastTick = now;
    m_datagramTurn.reads = 0;
    for (ReadTurn& turn : m_connectionTurns) {
        turn.reads = 0;
    }
    if (m_readsWait) {
        TakeWaitingReads();
    }
}

bool CNetEndpoint::Ticking() const {
    return m_lastTick && m_now() - *m_lastTick < TICK_LAPSE;
}

bool CNetEndpoint::TakeRead(ReadTurn& turn) {
    if (turn.reads < READS_PER_TICK) {
        ++turn.reads;
        return true;
    }
    // Only a read beyond the budget asks the clock whether ticks come.
    if (!Ticking()) {
        return true;
    }
    turn.waiting = true;
    m_readsWait = true;
    return false;
}

void CNetEndpoint::TakeWaitingReads() {
    m_readsWait = false;
    if (m_datagramTurn.waiting) {
        m_datagramTurn.waiting = false;
        ++m_datagramTurn.reads;
        ReadDatagram();
    }
    for (CClientSlot& slot : m_slots) {
        ReadTurn& turn = m_connectionTurns[slot.m_id];
        if (turn.waiting) {
            turn.waiting = false;
            ++turn.reads;
            if (slot.IsBusy()) {
                ReadConnection(slot.m_socket, &slot);
            }
        }
    }
}

CClientSlot* CNetEndpoint::SlotOf(ws::SOCKET connection) {
    for (CClientSlot& slot : m_slots) {
        if (connection != 0 && slot.m_socket == connection) {
            return &slot;
        }
    }
    return nullptr;
}

void CNetEndpoint::SetCounters(RelayCounters* counters) {
    m_pCounters = counters;
    m_log.SetCounters(counters);
    PublishSlots();
}

void CNetEndpoint::PublishSlots() {
    if (m_pCounters == nullptr) {
        return;
    }
    std::uint32_t taken = 0;
    std::uint32_t registered = 0;
    for (const CClientSlot& slot : m_slots) {
        taken += slot.IsBusy() ? 1 : 0;
        registered += slot.IsRegistered() ? 1 : 0;
    }
    m_pCounters->slotsTaken.store(taken, std::memory_order_relaxed);
    m_pCounters->viewersRegistered.store(registered, std::memory_order_relaxed);
}

bool CNetEndpoint::OnAccept(win::HWND window, win::WPARAM, win::LPARAM) {
    return m_tcp.Accept(window);
}

bool CNetEndpoint::OnConnect(win::HWND, win::WPARAM, win::LPARAM) {
    return false;
}

bool CNetEndpoint::OnClose(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    const ws::SOCKET closed = MessageSocket(wParam);
    if (closed == 0) {
        return false;
    }
    for (CClientSlot& slot : m_slots) {
        if (slot.m_socket == closed) {
            ws::closesocket(slot.m_socket);
            slot.m_socket = 0;
            slot.ClearAddress();
            m_connectionTurns[slot.m_id].waiting = false;
            m_log.SlotClosed(slot.m_id, ws::WSAGETSELECTERROR(lParam));
            PublishSlots();
            // A viewer may have been waiting for a free slot: the accept
            // event that announced it is not posted again until the next
            // accept, so take it now.
            if (m_tcp.m_socket != 0) {
                m_tcp.Accept(window);
            }
            return true;
        }
    }
    return false;
}

bool CNetEndpoint::OnReceive(win::HWND, win::WPARAM wParam, win::LPARAM) {
    const ws::SOCKET connection = MessageSocket(wParam);
    CClientSlot* slot = SlotOf(connection);
    if (slot != nullptr && !TakeRead(m_connectionTurns[slot->m_id])) {
        return false;
    }
    return ReadConnection(connection, slot);
}

bool CNetEndpoint::ReadConnection(ws::SOCKET connection, CClientSlot* slot) {
    const int received = ws::recv(connection, m_tcpBuffer, TCP_READ_BYTES, 0);
    // Fewer than 4 bytes (an empty read at the end included) hold no
    // complete hello: they are dropped, never read together with what an
    // earlier read left in the receive area. Only the first four bytes of
    // a read are looked at; the rest is dropped.
    if (received < TAG_MESSAGE_BYTES || ReadWord(m_tcpBuffer) != HELLO_TAG) {
        if (received > 0) {
            m_log.JunkRead();
        }
        return false;
    }
    const Clock::time_point now = m_now();
    if (slot == nullptr || (slot->m_lastEcho && now - *slot->m_lastEcho < ECHO_INTERVAL)) {
        m_log.JunkRead();
        return false;
    }
    slot->m_lastEcho = now;
    m_ownId = ReadSlotId(m_tcpBuffer);
    char registration[TAG_MESSAGE_BYTES];
    WriteTagMessage(registration, REGISTER_TAG, m_ownId);
    m_udp.SendAll(registration, TAG_MESSAGE_BYTES);
    return true;
}

bool CNetEndpoint::OnReceiveFrom(win::HWND, win::WPARAM, win::LPARAM) {
    return TakeRead(m_datagramTurn) && ReadDatagram();
}

bool CNetEndpoint::ReadDatagram() {
    ws::SOCKADDR_IN source{};
    int sourceLength = sizeof(source);
    int received = ws::recvfrom(m_udp.m_socket, m_udpBuffer, sizeof(m_udpBuffer), 0,
                                reinterpret_cast<ws::SOCKADDR*>(&source), &sourceLength);
    if (received == ws::SOCKET_ERROR) {
        if (ws::WSAGetLastError() != ws::WSAEMSGSIZE) {
            return false;
        }
        // An oversized datagram: its first bytes are in the area.
        received = sizeof(m_udpBuffer);
    }
    // Fewer than 4 bytes hold no complete registration: dropped, never
    // read together with what an earlier datagram left in the area.
    if (received < TAG_MESSAGE_BYTES || ReadWord(m_udpBuffer) != REGISTER_TAG) {
        m_log.JunkDatagram();
        return false;
    }
    const int id = ReadSlotId(m_udpBuffer);
    if (id < 0 || id >= MAX_CLIENTS || !m_slots[id].IsBusy() || source.sin_family != ws::AF_INET) {
        m_log.RefusedRegistration();
        return false;
    }
    CClientSlot& slot = m_slots[id];
    ws::SOCKADDR_IN peer{};
    int peerLength = sizeof(peer);
    if (ws::getpeername(slot.m_socket, reinterpret_cast<ws::SOCKADDR*>(&peer), &peerLength) ==
            ws::SOCKET_ERROR ||
        peer.sin_addr.s_addr != source.sin_addr.s_addr) {
        m_log.RefusedRegistration();
        return false;
    }
    m_log.Registration(id, slot.m_address, source);
    std::memcpy(&slot.m_address, &source, sizeof(slot.m_address));
    PublishSlots();
    return true;
}

}  // namespace velunor
