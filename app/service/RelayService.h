#pragma once
// The relay without a window on screen (velunor-relay): the same relay
// endpoint, frame datagram, capture graph and frame tick as the main window,
// on the same 6-millisecond window timer and socket-event messages, hosted
// by a message-only window. There is no preview: the tick packs and sends
// the datagram and draws nothing. As in the main window, the tick packs once
// per picture (FrameTickMemory) and its timer follows the camera's pictures
// (TickPlacement.h).
//
// A service waits for its camera: when the camera it is to relay is not
// there at start (none at all, or none that --device names), or cannot be
// started, the relay runs all the same, sends the viewers black datagrams,
// writes "velunor: waiting for a camera" once and looks again every
// kCameraLookMs; the camera is taken when it appears (then "velunor:
// relaying <card> on port N", as at a start with the camera there). Only
// what waiting cannot mend ends the start: a port that cannot be opened,
// memory.
//
// Ownership: m_pEndpoint, m_pDatagram and m_pCaptureGraph are created by
// Start (in that order; the graph later, once the camera is there) and
// released by Stop in the main window's close order (the timer first, then
// the graph, the datagram and last the endpoint), which sets them back to
// null. The metrics listener (with --metrics) is made after the endpoint
// and stopped first. The message window and the metrics are the
// service's own, destroyed with it.
//
// Threads: the main thread, which runs the message loop, every tick, the
// tick's phase rule, every socket event and the looks for the camera. The
// capture graph's streaming thread touches only the frame store inside the
// graph, under the store's lock, and posts the graph's events. The metrics
// listener's thread reads only m_metrics (atomics).

#include <cstdint>
#include <memory>
#include <string>

#include "app/service/RelayMetrics.h"
#include "app/service/RelayOptions.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "output/TickPhase.h"
#include "platform/win/Window.h"

namespace velunor {

class CCaptureGraph;
class CMetricsListener;
class CRelayEndpoint;

class CRelayService final : public win::WindowProcedure {
public:
    // The timer of the looks for a camera, and their period.
    static constexpr win::UINT_PTR kCameraTimer = 1;
    static constexpr win::UINT kCameraLookMs = 500;

    CRelayService();
    // Stop, then the message window goes.
    ~CRelayService() override;
    CRelayService(const CRelayService&) = delete;
    CRelayService& operator=(const CRelayService&) = delete;

    // The endpoint on the options' port, the metrics listener (with
    // --metrics), the datagram, the timer, and the camera (--device, or
    // the first) at 320 by 240 in 24-bit RGB, or the wait for it. True
    // when the relay runs; at a step that fails, one line on stderr names
    // it and the reason, and false (what was made stays until Stop).
    bool Start(const RelayOptions& options);
    // Releases in the main window's close order. Nothing is left to tick or
    // to receive socket events afterwards; a second call does nothing.
    void Stop();

    win::HWND Window() const { return m_hWnd; }

    // WM_TIMER: one frame tick, or a look for the camera. WM_GRAPHNOTIFY:
    // the camera lost or back (for the metrics). WM_CLOSE: Stop, then
    // WM_QUIT with status 0. Every other message goes to the endpoint's
    // HandleSocketMessage.
    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override;

    CCaptureGraph* m_pCaptureGraph;  // owning; null until the camera is taken
    std::uint8_t* m_pDatagram;       // owning, FRAME_BYTES; null until the second step
    CRelayEndpoint* m_pEndpoint;     // owning; null until the first

private:
    // Looks for the camera and starts the graph on it. True when taken.
    // Otherwise: the first time, the waiting line and the look timer; a
    // failure to start a camera that is there writes its line once (until
    // another reason comes).
    bool TakeCamera();
    // One frame tick; while there is no camera, the black datagram.
    void Tick(win::HWND hwnd, win::WPARAM timer);

    win::HWND m_hWnd;              // the message-only window
    bool m_ticking;                // the tick timer is set
    bool m_waiting;                // the look timer is set
    unsigned m_port;               // the relay's port, for the start line
    std::string m_device;          // --device: what to look for (empty: the first)
    std::string m_lastFailure;     // the camera failure last written
    CPreviewBitmap m_preview;      // never created: the tick fills and draws nothing
    FrameTickMemory m_tickMemory;  // which picture the datagram holds
    CTickPhase m_tickPhase;        // where the ticks stand against the camera's pictures
    RelayMetrics m_metrics;        // read by the metrics listener
    std::unique_ptr<CMetricsListener> m_pMetricsListener;  // with --metrics, after Start
};

}  // namespace velunor
