#pragma once
// A relay endpoint under test, run the way the main window runs it: a
// window whose procedure hands every message to HandleSocketMessage, and the
// window's 6 ms timer, each of whose ticks either sends one numbered
// datagram through Send or runs the program's own frame tick (frame store,
// packer, preview bitmap and preview control, as the main window has them).
//
// Each numbered datagram starts with the tick's number (32 bits,
// little-endian), so a viewer can tell which ticks it missed.
//
// Threads: made, pumped and destroyed on the main thread (the one that runs
// the message loop). A frame store given to the frame tick may be filled by
// a streaming thread, under the store's own lock. Ownership: the host owns
// its window and its endpoint, and deletes the endpoint before the window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/RelayEndpoint.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "platform/win/Window.h"

namespace velunor {
struct FrameStore;
}

namespace testkit {

// The endpoint with counters on the handlers the tests watch; each override
// only counts and calls the relay's own.
class ObservedEndpoint : public velunor::CRelayEndpoint {
public:
    bool OnAccept(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) override;
    bool OnClose(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) override;
    bool OnReceive(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) override;
    bool OnReceiveFrom(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) override;

    std::uint64_t accepts = 0;    // accept events handled
    std::uint64_t closes = 0;     // close events handled
    std::uint64_t reads = 0;      // read events of viewer connections handled
    std::uint64_t datagrams = 0;  // read events of the datagram socket handled
};

// A message-only window whose procedure hands every message to an endpoint
// it does not own. Main thread.
class RoutingWindow : public win::WindowProcedure {
public:
    explicit RoutingWindow(velunor::CNetEndpoint* endpoint);
    ~RoutingWindow() override;
    RoutingWindow(const RoutingWindow&) = delete;
    RoutingWindow& operator=(const RoutingWindow&) = delete;

    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override;
    win::HWND Handle() const { return m_window; }

private:
    velunor::CNetEndpoint* m_endpoint;
    win::HWND m_window;
};

class RelayHost : public win::WindowProcedure {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kTickPeriod{6};
    static constexpr win::UINT_PTR kTickTimer = 0;  // the window timer of the ticks

    enum class Window {
        Message,      // a message-only window
        WithPreview,  // the main window's shape: a dialog with the preview control
    };

    // `endpoint` null: an ObservedEndpoint.
    explicit RelayHost(std::unique_ptr<velunor::CNetEndpoint> endpoint = nullptr,
                       Window window = Window::Message);
    explicit RelayHost(Window window) : RelayHost(nullptr, window) {}
    ~RelayHost() override;
    RelayHost(const RelayHost&) = delete;
    RelayHost& operator=(const RelayHost&) = delete;

    // Starts the endpoint; port 0 lets the system choose (then the TCP and
    // UDP ports differ, read them back below).
    bool Start(unsigned port = 0);
    // Starts the endpoint on one number free for both TCP and UDP (another
    // process may take one first: a few are tried).
    bool StartOnFreePort();

    // The endpoint (made or given); ObservedEndpoint's counters only when it
    // is one (the default), else the call aborts.
    ObservedEndpoint& endpoint();
    velunor::CNetEndpoint* net() { return m_endpoint.get(); }
    // The endpoint when it is a relay endpoint (what the frame tick sends
    // through), else null.
    velunor::CRelayEndpoint* relayEndpoint();
    win::HWND window() const { return m_window; }
    // The preview control (Window::WithPreview), else null.
    win::HWND control() const { return m_control; }
    velunor::CPreviewBitmap& preview() { return m_preview; }
    std::uint16_t tcpPort() const;
    std::uint16_t udpPort() const;

    // Frame ticks every `period` on the window's timer.
    void StartTicks(std::chrono::milliseconds period = kTickPeriod);
    void StopTicks();
    std::uint64_t ticks() const { return m_ticks; }
    // From now on each tick runs the program's frame tick on this store (may
    // be null: the tick then sends and shows the zero picture), in place of
    // the numbered datagram. Needs Window::WithPreview.
    void UseFrameTick(velunor::FrameStore* store);
    // The frame tick then packs and paints once per picture, as the main
    // window's does (FrameTickMemory), instead of on every tick.
    void RememberPictures() { m_remember = true; }
    // One frame tick now, as the timer runs it; `send` false packs and
    // paints but sends nothing. True when it packed a new picture.
    bool FrameTick(bool send = true);
    // What the frame tick remembers (RememberPictures).
    const velunor::FrameTickMemory& tickMemory() const { return m_tickMemory; }
    // Runs after each tick (for tests that watch the slot table).
    void SetAfterTick(std::function<void()> hook) { m_afterTick = std::move(hook); }
    // Runs in place of the tick's own work (numbered datagram or frame tick).
    void SetTickAction(std::function<void()> action) { m_tickAction = std::move(action); }
    // One tick now, as the timer runs it (counted, with its hooks).
    void Tick();

    // Pumps the window's messages until `done` or `limit` (times the
    // emulation factor, TimeLimits.h); whether `done` held.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void PumpFor(std::chrono::milliseconds duration);
    // Runs GetMessage/DispatchMessage until WM_QUIT.
    static void RunLoop();

    // The slot table's invariants: ids 0..7 in place, busy slots hold
    // distinct live sockets, an address is only recorded for a busy slot and
    // only with the IPv4 address of that slot's TCP peer. "" when they hold,
    // else what broke.
    std::string CheckSlots() const;
    int BusySlots() const;
    int RegisteredSlots() const;
    // The slot whose TCP peer is at this local port of ours, or -1.
    int SlotOfPeerPort(std::uint16_t peerPort) const;

    // The endpoint was deleted (as closing the main window does); the window
    // stays until the host goes.
    void DeleteEndpoint();

    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override;

private:
    void MakeMainWindow();

    bool m_madeHere;  // the endpoint is the host's own ObservedEndpoint
    std::unique_ptr<velunor::CNetEndpoint> m_endpoint;
    win::HWND m_window = nullptr;
    win::HWND m_control = nullptr;
    velunor::CPreviewBitmap m_preview;
    std::vector<std::uint8_t> m_frame;
    velunor::FrameStore* m_store = nullptr;
    bool m_remember = false;
    velunor::FrameTickMemory m_tickMemory;
    bool m_frameTick = false;
    std::uint64_t m_ticks = 0;
    bool m_ticking = false;
    std::function<void()> m_afterTick;
    std::function<void()> m_tickAction;
};

}  // namespace testkit
