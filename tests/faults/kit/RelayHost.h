#pragma once
// A relay endpoint under test, run the way the main window runs it: a
// message window whose every message goes to HandleSocketMessage, and an
// optional frame timer whose every tick sends one datagram through Send.
//
// Each tick's datagram starts with the tick's number (32 bits,
// little-endian), so a viewer can tell which ticks it missed.
//
// Threads: made, pumped and destroyed on the thread that runs the event
// engine (the test's main thread). Ownership: the host owns its window and
// its endpoint, and deletes the endpoint before the window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/RelayEndpoint.h"
#include "platform/win/Window.h"

namespace velunor::faults {

// The endpoint with counters on the handlers the tests watch; each override
// only counts and calls the relay's own.
class ObservedEndpoint : public CRelayEndpoint {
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

class RelayHost : public win::WindowProcedure {
public:
    RelayHost();
    ~RelayHost() override;
    RelayHost(const RelayHost&) = delete;
    RelayHost& operator=(const RelayHost&) = delete;

    // Starts the endpoint; port 0 lets the system choose (then the TCP and
    // UDP ports differ, read them back below).
    bool Start(unsigned port = 0);
    ObservedEndpoint& endpoint() { return *m_endpoint; }
    win::HWND window() const { return m_window; }
    std::uint16_t tcpPort() const;
    std::uint16_t udpPort() const;

    // Frame ticks every `period` on the window's timer.
    void StartTicks(std::chrono::milliseconds period = std::chrono::milliseconds(6));
    void StopTicks();
    std::uint64_t ticks() const { return m_ticks; }
    // Runs after each tick's Send (for tests that watch the slot table).
    void SetAfterTick(std::function<void()> hook) { m_afterTick = std::move(hook); }
    // Runs in place of the tick's own numbered datagram (for tests that run
    // the program's frame tick).
    void SetTickAction(std::function<void()> action) { m_tickAction = std::move(action); }

    // Pumps the window's messages until `done` or `limit`; whether `done` held.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void PumpFor(std::chrono::milliseconds duration);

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
    win::HWND m_window = nullptr;
    std::unique_ptr<ObservedEndpoint> m_endpoint;
    std::vector<std::uint8_t> m_frame;
    std::uint64_t m_ticks = 0;
    bool m_ticking = false;
    std::function<void()> m_afterTick;
    std::function<void()> m_tickAction;
};

}  // namespace velunor::faults
