#pragma once
// The relay as the main window runs it, without the dialogs: the test kit's
// relay host with the preview control (the preview bitmap, the zero-filled
// frame datagram, the relay endpoint routed from the window's messages, and
// the 6 ms window timer whose every WM_TIMER runs one frame tick, all on one
// message loop). Each tick's start and work time are recorded. After a tick
// that packed a new picture, the timer follows the camera's pictures as the
// main window's does (TickPlacement.h), unless that is turned off.
//
// Threads: everything here runs on the main thread (the one that made the
// rig and runs the message loop); the frame store is shared with the
// streaming thread that fills it, under the store's own lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "output/TickPhase.h"
#include "tests/kit/RelayHost.h"

namespace velunor {
struct FrameStore;
class CRelayEndpoint;
}  // namespace velunor

namespace relaybench {

class RelayRig {
public:
    using Clock = std::chrono::steady_clock;
    struct Tick {
        Clock::time_point start;
        Clock::duration work;  // lock, pack, send and paint
        // For a tick that packed a new picture: how long the picture waited
        // in the store for the tick's pack; else zero.
        Clock::duration wait;
        bool packed;
    };
    static constexpr unsigned kTickMs = testkit::RelayHost::kTickPeriod.count();

    // `store` stays the caller's; room is kept for `maxTicks` tick records
    // (later ticks run unrecorded), so recording allocates nothing.
    RelayRig(velunor::FrameStore* store, std::size_t maxTicks);
    RelayRig(const RelayRig&) = delete;
    RelayRig& operator=(const RelayRig&) = delete;

    // Starts the endpoint on `port` (0: a number free for TCP and UDP is
    // found).
    bool Start(std::uint16_t port = 0);
    std::uint16_t port() const { return m_host.tcpPort(); }
    velunor::CRelayEndpoint* endpoint() { return m_host.relayEndpoint(); }

    // Setting the timer anew gives its schedule a new phase: the phase rule
    // starts over.
    void StartTimer() {
        m_phase.Restart();
        m_host.StartTicks();
    }
    void StopTimer() { m_host.StopTicks(); }
    // The first tick at or after `at` posts WM_QUIT, ending the caller's loop.
    void QuitAt(Clock::time_point at) { m_quitAt = at; }
    // Runs GetMessage/DispatchMessage until WM_QUIT.
    void RunLoop() { testkit::RelayHost::RunLoop(); }

    // One tick's lock, pack and paint, with nothing sent.
    void TickWithoutSending() { m_host.FrameTick(false); }

    // Whether the ticks follow the camera's pictures (on unless turned off).
    void PlaceTicks(bool on) { m_placeTicks = on; }
    // The shifts of the timer's schedule so far.
    std::uint64_t shifts() const { return m_shifts; }

    // Called after each tick that packed a new picture, on the main thread,
    // with the tick's memory (the datagram it packed, when that picture was
    // stored).
    void OnPacked(std::function<void(const velunor::FrameTickMemory&)> action) {
        m_onPacked = std::move(action);
    }

    const std::vector<Tick>& ticks() const { return m_ticks; }
    void ClearTicks() { m_ticks.clear(); }

private:
    void RecordedTick();

    testkit::RelayHost m_host{testkit::RelayHost::Window::WithPreview};
    std::vector<Tick> m_ticks;
    Clock::time_point m_quitAt = Clock::time_point::max();
    velunor::CTickPhase m_phase{testkit::RelayHost::kTickPeriod};
    bool m_placeTicks = true;
    std::uint64_t m_shifts = 0;
    std::function<void(const velunor::FrameTickMemory&)> m_onPacked;
};

}  // namespace relaybench
