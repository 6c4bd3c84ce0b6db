/*
 * Hosts the relay on a message-only window: Start builds the parts one after another, and from
 * then on the message loop drives everything through WindowProc. Timer messages run the frame
 * tick, which takes the graph's frame and sends the datagram through the endpoint; the close
 * message tears down and ends the loop. The owning pointers double as state, null meaning not made
 * or already released, so Stop works after a start that failed halfway.
 */
#include "app/service/RelayService.h"

#include <chrono>
#include <new>

#include "app/CaptureDiagnosis.h"
#include "app/service/HostSteps.h"
#include "capture/CaptureGraph.h"
#include "net/Protocol.h"
#include "net/RelayEndpoint.h"
#include "output/FrameTick.h"
#include "output/TickPlacement.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"

namespace velunor {

// The pointers are declared before the window handle and so are null before the window exists;
// WindowProc relies on that for messages that come before Start.
CRelayService::CRelayService()
    : m_pCaptureGraph(nullptr),
      m_pDatagram(nullptr),
      m_pEndpoint(nullptr),
      m_hWnd(win::CreateMessageWindow(this)),
      m_ticking(false),
      m_tickPhase(std::chrono::milliseconds(kTickMs)) {}

CRelayService::~CRelayService() {
    Stop();
    win::DestroyWindow(m_hWnd);
}

bool CRelayService::Start(unsigned port, std::int32_t deviceIndex) {
    // Overwrites the pointer without a look at the old one, so a second Start needs a Stop before
    // it.
    m_pEndpoint = new (std::nothrow) CRelayEndpoint;
    if (m_pEndpoint == nullptr) {
        ReportStep("cannot create the relay endpoint (out of memory)");
        return false;
    }
    // The endpoint writes its own line when a channel cannot be opened.
    if (!m_pEndpoint->Start(m_hWnd, port)) {
        return false;
    }

    // The trailing () zeroes the buffer, so it holds no stray memory before the first picture is
    // packed.
    m_pDatagram = new (std::nothrow) std::uint8_t[FRAME_BYTES]();
    if (m_pDatagram == nullptr) {
        ReportStep("cannot allocate the frame datagram (out of memory)");
        return false;
    }

    m_pCaptureGraph = new (std::nothrow) CCaptureGraph;
    if (m_pCaptureGraph == nullptr) {
        ReportStep("cannot create the capture graph (out of memory)");
        return false;
    }
    if (!m_pCaptureGraph->Start(kCaptureWidth, kCaptureHeight, kCaptureFormatRgb24, deviceIndex)) {
        ReportStep(DescribeCaptureFailure(*m_pCaptureGraph).c_str());
        return false;
    }

    m_ticking = win::SetTimer(m_hWnd, kTickTimer, kTickMs, nullptr) != 0;
    return true;
}

void CRelayService::Stop() {
    // The timer goes first, so no new ticks are set off while their parts are released. Nulling
    // each pointer lets the close message, the host and the destructor all call Stop.
    if (m_ticking) {
        win::KillTimer(m_hWnd, kTickTimer);
        m_ticking = false;
    }
    // Its streaming thread stops before it goes.
    delete m_pCaptureGraph;
    m_pCaptureGraph = nullptr;
    delete[] m_pDatagram;
    m_pDatagram = nullptr;
    // Last, as the ticks send through it: every viewer connection is shut
    // down and closed.
    delete m_pEndpoint;
    m_pEndpoint = nullptr;
}

win::LRESULT CRelayService::WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                       win::LPARAM lParam) {
    switch (message) {
        case win::WM_TIMER:
            // The tick runs for any timer message; the timer is moved only when the tick returns
            // true and the message is from the tick timer itself.
            if (RunFrameTick(m_pCaptureGraph != nullptr ? &m_pCaptureGraph->m_frame : nullptr,
                             m_pDatagram, m_preview, m_pEndpoint, nullptr, &m_tickMemory) &&
                wParam == kTickTimer) {
                PlaceTicks(m_tickPhase, m_tickMemory, hwnd, kTickTimer);
            }
            return 0;
        case win::WM_CLOSE:
            Stop();
            win::PostQuitMessage(0);
            return 0;
        default:
            // Socket messages still queued after Stop find no endpoint and are dropped.
            if (m_pEndpoint != nullptr) {
                m_pEndpoint->HandleSocketMessage(hwnd, message, wParam, lParam);
            }
            return 0;
    }
}

}  // namespace velunor
