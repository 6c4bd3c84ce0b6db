#pragma once
// The relay without a window on screen (velunor-relay): the same relay
// endpoint, frame datagram, capture graph and frame tick as the main window,
// on the same 6-millisecond window timer and socket-event messages, hosted
// by a message-only window. There is no preview: the tick packs and sends
// the datagram and draws nothing. As in the main window, the tick packs once
// per picture (FrameTickMemory) and its timer follows the camera's pictures
// (TickPlacement.h).
//
// Ownership: m_pEndpoint, m_pDatagram and m_pCaptureGraph are created by
// Start (in that order) and released by Stop in the main window's close
// order (the timer first, then the graph, the datagram and last the
// endpoint), which sets them back to null. The message window is the
// service's own, destroyed with it.
//
// Threads: the main thread, which runs the message loop, every tick, the
// tick's phase rule and every socket event. The capture graph's streaming thread touches only the
// frame store inside the graph, under the store's lock.

#include <cstdint>

#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "output/TickPhase.h"
#include "platform/win/Window.h"

namespace velunor {

class CCaptureGraph;
class CRelayEndpoint;

class CRelayService final : public win::WindowProcedure {
public:
    CRelayService();
    // Stop, then the message window goes.
    ~CRelayService() override;
    CRelayService(const CRelayService&) = delete;
    CRelayService& operator=(const CRelayService&) = delete;

    // The endpoint on `port`, the datagram, the capture graph on device
    // `deviceIndex` (1 is the first) at 320 by 240 in 24-bit RGB, and last
    // the timer. True when every step succeeded; at the first step that
    // fails, one line on stderr names it and the reason, and false (what was
    // made stays until Stop).
    bool Start(unsigned port, std::int32_t deviceIndex);
    // Releases in the main window's close order. Nothing is left to tick or
    // to receive socket events afterwards; a second call does nothing.
    void Stop();

    win::HWND Window() const { return m_hWnd; }

    // WM_TIMER: one frame tick. WM_CLOSE: Stop, then WM_QUIT with status 0.
    // Every other message goes to the endpoint's HandleSocketMessage.
    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override;

    CCaptureGraph* m_pCaptureGraph;  // owning; null until Start's third step
    std::uint8_t* m_pDatagram;       // owning, FRAME_BYTES; null until the second
    CRelayEndpoint* m_pEndpoint;     // owning; null until the first

private:
    win::HWND m_hWnd;              // the message-only window
    bool m_ticking;                // the timer is set
    CPreviewBitmap m_preview;      // never created: the tick fills and draws nothing
    FrameTickMemory m_tickMemory;  // which picture the datagram holds
    CTickPhase m_tickPhase;        // where the ticks stand against the camera's pictures
};

}  // namespace velunor
