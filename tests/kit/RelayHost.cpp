/*
 * Drives a relay endpoint from a window's message procedure. While ticking is on, timer messages
 * become ticks; other messages are offered to the endpoint, so a test has to keep dispatching
 * messages for the relay to make progress. A tick runs the test's own action, else the frame tick,
 * else sends a numbered datagram, and the after-tick hook follows. The slot queries read the
 * endpoint's table directly and need an endpoint, so they must not be called after
 * DeleteEndpoint().
 */
#include "tests/kit/RelayHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "output/FrameTick.h"
#include "platform/win/DefWindowProc.h"
#include "platform/win/Gdi.h"
#include "res/Resource.h"
#include "tests/kit/FreePort.h"
#include "tests/kit/TimeLimits.h"

#include "platform/sock/WinSock.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Pump.h"

namespace testkit {

using velunor::CClientSlot;
using velunor::CRelayEndpoint;
using velunor::FRAME_BYTES;
using velunor::MAX_CLIENTS;

namespace {

// A socket value of 0 stands for no socket, as in the slot table; that and a failed getsockname
// both give port 0.
std::uint16_t PortOf(ws::SOCKET s) {
    if (s == 0) {
        return 0;
    }
    ws::SOCKADDR_IN address{};
    int length = sizeof address;
    if (ws::getsockname(s, reinterpret_cast<ws::SOCKADDR*>(&address), &length) != 0) {
        return 0;
    }
    return ws::ntohs(address.sin_port);
}

// False when the layer can name no peer; CheckSlots() and SlotOfPeerPort() then pass over the slot
// instead of reporting it.
bool PeerOf(ws::SOCKET s, ws::SOCKADDR_IN* peer) {
    int length = sizeof *peer;
    return ws::getpeername(s, reinterpret_cast<ws::SOCKADDR*>(peer), &length) == 0;
}

// Compares the whole structure, family and padding included, so one nonzero byte is enough for a
// slot to count as registered.
bool AllZero(const ws::SOCKADDR_IN& address) {
    static const ws::SOCKADDR_IN zero{};
    return std::memcmp(&address, &zero, sizeof zero) == 0;
}

}  // namespace

// This and the three overrides below count before they call the relay's handler, so an event
// counts whatever the handler returns.
bool ObservedEndpoint::OnAccept(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    ++accepts;
    return CRelayEndpoint::OnAccept(window, wParam, lParam);
}

bool ObservedEndpoint::OnClose(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    ++closes;
    return CRelayEndpoint::OnClose(window, wParam, lParam);
}

bool ObservedEndpoint::OnReceive(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    ++reads;
    return CRelayEndpoint::OnReceive(window, wParam, lParam);
}

bool ObservedEndpoint::OnReceiveFrom(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    ++datagrams;
    return CRelayEndpoint::OnReceiveFrom(window, wParam, lParam);
}

RoutingWindow::RoutingWindow(velunor::CNetEndpoint* endpoint)
    : m_endpoint(endpoint), m_window(win::CreateMessageWindow(this)) {}

RoutingWindow::~RoutingWindow() {
    win::DestroyWindow(m_window);
}

win::LRESULT RoutingWindow::WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                       win::LPARAM lParam) {
    // The result is dropped: the window answers 0 whether or not the endpoint took the message.
    m_endpoint->HandleSocketMessage(hwnd, message, wParam, lParam);
    return 0;
}

// Members are initialised in the order they are declared, so m_madeHere tests the argument before
// m_endpoint moves it away.
RelayHost::RelayHost(std::unique_ptr<velunor::CNetEndpoint> endpoint, Window window)
    : m_madeHere(endpoint == nullptr),
      m_endpoint(endpoint ? std::move(endpoint) : std::make_unique<ObservedEndpoint>()),
      m_frame(FRAME_BYTES, 0) {
    if (window == Window::WithPreview) {
        MakeMainWindow();
    } else {
        m_window = win::CreateMessageWindow(this);
    }
}

RelayHost::~RelayHost() {
    StopTicks();
    // Messages that reach WindowProc() from here on find m_endpoint null and pass it by.
    m_endpoint.reset();
    win::DestroyWindow(m_window);
}

// The control spans 138 - 10 = 128 by 138 - 11 = 127 pixels, and the preview bitmap is 128 by 120.
// The bitmap is created from the window's device context, so the context is released only
// afterwards.
void RelayHost::MakeMainWindow() {
    win::WindowCreateParams main;
    main.className = "dialog";
    main.style = win::WS_POPUP | win::WS_VISIBLE;
    main.rect = win::RECT{0, 0, 142, 161};
    main.procedure = this;
    m_window = win::CreateWindowObject(main);
    win::WindowCreateParams control;
    control.className = "static";
    control.style = win::WS_CHILD | win::WS_VISIBLE;
    control.rect = win::RECT{10, 11, 138, 138};
    control.parent = m_window;
    control.id = velunor::IDC_PREVIEW;
    m_control = win::CreateWindowObject(control);
    win::HDC hdc = win::GetDC(m_window);
    m_preview.Create(hdc, 128, 120, 24);
    win::ReleaseDC(m_window, hdc);
}

bool RelayHost::Start(unsigned port) {
    return m_endpoint->Start(m_window, port);
}

bool RelayHost::StartOnFreePort() {
    // A fresh number can be taken by someone else before the endpoint binds
    // it: try a few, each on a new endpoint (Start is once per endpoint).
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint16_t port = FindFreePort();
        if (port != 0 && m_endpoint->Start(m_window, port)) {
            return true;
        }
        if (!m_madeHere) {
            break;  // an endpoint of the caller's own cannot be made again
        }
        // Also done after the twentieth failure, so the host is left with an endpoint not yet
        // started. References taken from endpoint() before this call are then no longer valid.
        m_endpoint = std::make_unique<ObservedEndpoint>();
    }
    return false;
}

ObservedEndpoint& RelayHost::endpoint() {
    // The cast also gives null after DeleteEndpoint(), so asking for the counters then aborts too.
    auto* observed = dynamic_cast<ObservedEndpoint*>(m_endpoint.get());
    if (observed == nullptr) {
        std::abort();  // a host given another endpoint has no counters
    }
    return *observed;
}

velunor::CRelayEndpoint* RelayHost::relayEndpoint() {
    return dynamic_cast<CRelayEndpoint*>(m_endpoint.get());
}

std::uint16_t RelayHost::tcpPort() const {
    return m_endpoint ? PortOf(m_endpoint->m_tcp.m_socket) : 0;
}
std::uint16_t RelayHost::udpPort() const {
    return m_endpoint ? PortOf(m_endpoint->m_udp.m_socket) : 0;
}

void RelayHost::UseFrameTick(velunor::FrameStore* store) {
    m_store = store;
    m_frameTick = true;
}

// With `send` true but an endpoint that is not a relay endpoint, the pointer passed is null as
// well, just as for `send` false.
bool RelayHost::FrameTick(bool send) {
    return velunor::RunFrameTick(m_store, m_frame.data(), m_preview,
                                 send ? relayEndpoint() : nullptr, m_control,
                                 m_remember ? &m_tickMemory : nullptr);
}

// The count goes up before the work, so the first numbered datagram carries 1, and the hooks see
// the number of the tick they belong to.
void RelayHost::Tick() {
    ++m_ticks;
    if (m_tickAction) {
        m_tickAction();
    } else if (m_frameTick) {
        FrameTick();
    } else {
        // Writes the low 32 bits of the count, lowest byte first: tick 300 (0x12C) gives 44, 1, 0,
        // 0. The rest of the buffer goes out as it stands.
        for (int b = 0; b < 4; ++b) {
            m_frame[b] = static_cast<std::uint8_t>(m_ticks >> (8 * b));
        }
        m_endpoint->Send(m_frame.data(), FRAME_BYTES);
        m_endpoint->BeginTick();
    }
    if (m_afterTick) {
        m_afterTick();
    }
}

void RelayHost::RunLoop() {
    win::MSG msg{};
    while (win::GetMessage(&msg, nullptr, 0, 0)) {
        win::DispatchMessage(&msg);
    }
}

void RelayHost::StartTicks(std::chrono::milliseconds period) {
    m_ticking = true;
    win::SetTimer(m_window, kTickTimer, static_cast<win::UINT>(period.count()), nullptr);
}

void RelayHost::StopTicks() {
    if (!m_ticking) {
        return;
    }
    // Clearing the flag matters besides killing the timer: a WM_TIMER already on its way then no
    // longer ticks.
    m_ticking = false;
    win::KillTimer(m_window, kTickTimer);
}

bool RelayHost::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // In short slices: `done` often watches sockets of the test's own that
    // post no message, so it is looked at again at least every slice.
    const auto deadline = std::chrono::steady_clock::now() + Limit(limit);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // `left` is cut to whole milliseconds, so 0.7 ms counts as none. The last look at `done`
        // means that even a zero limit tests it once.
        if (left <= std::chrono::milliseconds(0)) {
            return done();
        }
        if (win::PumpUntil(done, std::min(left, std::chrono::milliseconds(2)))) {
            return true;
        }
    }
}

// Unlike PumpUntil(), this passes the duration on without applying Limit().
void RelayHost::PumpFor(std::chrono::milliseconds duration) {
    win::PumpFor(duration);
}

// Stops at the first broken rule in slot order, so the text names one slot even if several are
// wrong.
std::string RelayHost::CheckSlots() const {
    std::set<ws::SOCKET> sockets;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        const CClientSlot& slot = m_endpoint->m_slots[i];
        const std::string name = "slot " + std::to_string(i);
        if (slot.m_id != i) {
            return name + " carries id " + std::to_string(slot.m_id);
        }
        if (slot.m_socket == 0) {
            if (!AllZero(slot.m_address)) {
                return name + " is free but has an address";
            }
            continue;
        }
        if (!sockets.insert(slot.m_socket).second) {
            return name + " shares its socket";
        }
        ws::SOCKADDR_IN peer{};
        if (!PeerOf(slot.m_socket, &peer)) {
            continue;  // the peer is gone; its close is on the way
        }
        // Only the IPv4 address is compared: the datagrams come from a socket of their own, whose
        // port need not match the TCP one. A busy slot with a zero address has not registered yet
        // and passes.
        if (!AllZero(slot.m_address) && slot.m_address.sin_addr.s_addr != peer.sin_addr.s_addr) {
            return name + " is registered from a host other than its TCP peer";
        }
    }
    return "";
}

int RelayHost::BusySlots() const {
    int n = 0;
    for (const CClientSlot& slot : m_endpoint->m_slots) {
        n += slot.m_socket != 0 ? 1 : 0;
    }
    return n;
}

int RelayHost::RegisteredSlots() const {
    int n = 0;
    for (const CClientSlot& slot : m_endpoint->m_slots) {
        // The condition groups as (socket and address) ? 1 : 0, so a free slot adds nothing even
        // if an address were left in it.
        n += slot.m_socket != 0 && !AllZero(slot.m_address) ? 1 : 0;
    }
    return n;
}

// `peerPort` is in host byte order, and only the port is compared, not the peer's address.
int RelayHost::SlotOfPeerPort(std::uint16_t peerPort) const {
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        const CClientSlot& slot = m_endpoint->m_slots[i];
        ws::SOCKADDR_IN peer{};
        if (slot.m_socket != 0 && PeerOf(slot.m_socket, &peer) &&
            ws::ntohs(peer.sin_port) == peerPort) {
            return i;
        }
    }
    return -1;
}

void RelayHost::DeleteEndpoint() {
    // Ticks stop first because Tick() uses the endpoint without testing it.
    StopTicks();
    m_endpoint.reset();
}

win::LRESULT RelayHost::WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                   win::LPARAM lParam) {
    // The timer's id is not looked at: while ticking is on, each WM_TIMER for this window is a
    // tick.
    if (message == win::WM_TIMER && m_ticking && m_endpoint) {
        Tick();
        return 0;
    }
    const bool handled =
        m_endpoint && m_endpoint->HandleSocketMessage(hwnd, message, wParam, lParam);
    // Only the window with a preview passes unhandled messages to the default procedure; the
    // message-only one answers 0. A WM_TIMER arriving after StopTicks() ends here with 0 in both.
    if (!handled && m_control != nullptr && message != win::WM_TIMER) {
        return win::DefWindowProc(hwnd, message, wParam, lParam);
    }
    return 0;
}

}  // namespace testkit
