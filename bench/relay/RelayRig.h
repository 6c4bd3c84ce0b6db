#pragma once
// The relay as the main window runs it, without the dialogs: a window with
// the preview control, the preview bitmap, the zero-filled frame datagram,
// the relay endpoint routed from the window's messages, and the 6 ms window
// timer whose every WM_TIMER runs one frame tick, all on one message loop.
// Each tick's start and work time are recorded.
//
// Threads: everything here runs on the thread that made the rig, which must
// run the message loop (GetMessage/DispatchMessage); the frame store is
// shared with whatever fills it, under the store's own lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/PreviewBitmap.h"
#include "platform/win/Window.h"

namespace velunor {
struct FrameStore;
class CRelayEndpoint;
}  // namespace velunor

namespace relaybench {

class RelayRig : public win::WindowProcedure {
public:
    using Clock = std::chrono::steady_clock;
    struct Tick {
        Clock::time_point start;
        Clock::duration work;  // lock, pack, send and paint
    };
    static constexpr unsigned kTickMs = 6;

    // `store` stays the caller's; room is kept for `maxTicks` tick records
    // (later ticks run unrecorded), so recording allocates nothing.
    RelayRig(velunor::FrameStore* store, std::size_t maxTicks);
    ~RelayRig() override;
    RelayRig(const RelayRig&) = delete;
    RelayRig& operator=(const RelayRig&) = delete;

    // Makes the window, the preview and the datagram and starts the
    // endpoint on `port` (0: a number free for TCP and UDP is found).
    bool Start(std::uint16_t port = 0);
    std::uint16_t port() const { return m_port; }
    velunor::CRelayEndpoint* endpoint() { return m_endpoint.get(); }

    void StartTimer();
    void StopTimer();
    // The first tick at or after `at` posts WM_QUIT, ending the caller's loop.
    void QuitAt(Clock::time_point at) { m_quitAt = at; }
    // Runs GetMessage/DispatchMessage until WM_QUIT.
    void RunLoop();

    // One tick's lock, pack and paint, with nothing sent.
    void TickWithoutSending();

    const std::vector<Tick>& ticks() const { return m_ticks; }
    void ClearTicks() { m_ticks.clear(); }

    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override;

private:
    velunor::FrameStore* m_store;
    win::HWND m_window = nullptr;
    win::HWND m_control = nullptr;
    velunor::CPreviewBitmap m_preview;
    std::vector<std::uint8_t> m_datagram;
    std::unique_ptr<velunor::CRelayEndpoint> m_endpoint;
    std::uint16_t m_port = 0;
    std::vector<Tick> m_ticks;
    Clock::time_point m_quitAt = Clock::time_point::max();
};

}  // namespace relaybench
