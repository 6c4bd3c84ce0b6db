#include "app/service/RelayService.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "app/CaptureDiagnosis.h"
#include "app/GraphEvents.h"
#include "app/service/DeviceChoice.h"
#include "app/service/HostSteps.h"
#include "app/service/MetricsListener.h"
#include "capture/CaptureGraph.h"
#include "net/Protocol.h"
#include "net/RelayEndpoint.h"
#include "net/RelayLog.h"
#include "output/FrameTick.h"
#include "output/TickPlacement.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"

namespace velunor {

namespace {

// A tick that comes this long or more after the one before is late: at
// least one due time went by without a tick by half a period.
constexpr auto kLateGap = std::chrono::microseconds(kTickMs * 1500);

// A line that --quiet leaves out (the start and waiting lines).
void ReportUnlessQuiet(const char* line) {
    if (!CRelayLog::Quiet()) {
        std::fprintf(stderr, "velunor: %s\n", line);
    }
}

}  // namespace

CRelayService::CRelayService()
    : m_pCaptureGraph(nullptr),
      m_pDatagram(nullptr),
      m_pEndpoint(nullptr),
      m_hWnd(win::CreateMessageWindow(this)),
      m_ticking(false),
      m_waiting(false),
      m_port(0),
      m_tickPhase(std::chrono::milliseconds(kTickMs)) {}

CRelayService::~CRelayService() {
    Stop();
    win::DestroyWindow(m_hWnd);
}

bool CRelayService::Start(const RelayOptions& options) {
    m_port = options.port;
    m_device = options.device;
    m_pEndpoint = new (std::nothrow) CRelayEndpoint;
    if (m_pEndpoint == nullptr) {
        ReportStep("cannot create the relay endpoint (out of memory)");
        return false;
    }
    m_pEndpoint->SetCounters(&m_metrics.net);
    // The endpoint writes its own line when a channel cannot be opened.
    if (!m_pEndpoint->Start(m_hWnd, options.port)) {
        return false;
    }

    if (options.metrics) {
        m_pMetricsListener.reset(new (std::nothrow) CMetricsListener(m_metrics));
        if (!m_pMetricsListener) {
            ReportStep("cannot create the metrics listener (out of memory)");
            return false;
        }
        if (!m_pMetricsListener->Start(*options.metrics)) {
            return false;
        }
    }

    m_pDatagram = new (std::nothrow) std::uint8_t[FRAME_BYTES]();
    if (m_pDatagram == nullptr) {
        ReportStep("cannot allocate the frame datagram (out of memory)");
        return false;
    }

    m_ticking = win::SetTimer(m_hWnd, kTickTimer, kTickMs, nullptr) != 0;
    TakeCamera();
    return true;
}

bool CRelayService::TakeCamera() {
    std::string failure;
    // A path that is not there names no camera yet: the look opens no
    // other device to find that out.
    std::error_code error;
    const bool absent = m_device.rfind('/', 0) == 0 && !std::filesystem::exists(m_device, error);
    const auto device = absent ? std::nullopt : ChooseCaptureDevice(m_device, failure);
    // A camera that is not there is what the wait is for: no line of its own.
    failure.clear();
    if (device) {
        auto* graph = new (std::nothrow) CCaptureGraph;
        if (graph == nullptr) {
            failure = "cannot create the capture graph (out of memory)";
        } else if (!graph->Start(kCaptureWidth, kCaptureHeight, kCaptureFormatRgb24,
                                 device->index)) {
            failure = DescribeCaptureFailure(*graph);
            delete graph;
        } else {
            m_pCaptureGraph = graph;
            // The camera's loss and return come as graph events.
            NotifyWindowOfGraphEvents(*m_pCaptureGraph, m_hWnd);
            m_metrics.SetCamera(CameraState::Ok);
            if (m_waiting) {
                win::KillTimer(m_hWnd, kCameraTimer);
                m_waiting = false;
            }
            const std::string line =
                "relaying " + device->name + " on port " + std::to_string(m_port);
            ReportUnlessQuiet(line.c_str());
            return true;
        }
    }
    if (!failure.empty() && failure != m_lastFailure) {
        ReportStep(failure.c_str());
        m_lastFailure = failure;
    }
    if (!m_waiting) {
        m_waiting = win::SetTimer(m_hWnd, kCameraTimer, kCameraLookMs, nullptr) != 0;
        ReportUnlessQuiet("waiting for a camera");
    }
    return false;
}

void CRelayService::Stop() {
    if (m_pMetricsListener) {
        m_pMetricsListener->Stop();
        m_pMetricsListener.reset();
    }
    if (m_ticking) {
        win::KillTimer(m_hWnd, kTickTimer);
        m_ticking = false;
    }
    if (m_waiting) {
        win::KillTimer(m_hWnd, kCameraTimer);
        m_waiting = false;
    }
    if (m_pCaptureGraph != nullptr) {
        StopGraphEventNotifications(*m_pCaptureGraph);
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

void CRelayService::Tick(win::HWND hwnd, win::WPARAM timer) {
    if (m_pEndpoint == nullptr) {
        return;
    }
    if (m_pCaptureGraph == nullptr) {
        // No camera yet: the datagram holds zeros, which viewers show black.
        if (m_pDatagram != nullptr) {
            m_pEndpoint->Send(m_pDatagram, FRAME_BYTES);
        }
        m_pEndpoint->BeginTick();  // the frame tick's last step, as RunFrameTick has it
    } else if (RunFrameTick(&m_pCaptureGraph->m_frame, m_pDatagram, m_preview, m_pEndpoint, nullptr,
                            &m_tickMemory) &&
               timer == kTickTimer) {
        PlaceTicks(m_tickPhase, m_tickMemory, hwnd, kTickTimer);
    }
    // The tick's time is the one its BeginTick took.
    RelayCounters::Add(m_metrics.ticks);
    if (m_pEndpoint->TickGap() >= kLateGap) {
        RelayCounters::Add(m_metrics.ticksLate);
    }
}

win::LRESULT CRelayService::WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                       win::LPARAM lParam) {
    switch (message) {
        case win::WM_TIMER:
            if (wParam == kCameraTimer) {
                if (m_waiting && m_pCaptureGraph == nullptr) {
                    TakeCamera();
                }
            } else {
                Tick(hwnd, wParam);
            }
            return 0;
        case WM_GRAPHNOTIFY:
            if (m_pCaptureGraph != nullptr) {
                switch (TakeGraphEvents(*m_pCaptureGraph)) {
                    case CameraChange::Lost:
                        m_metrics.SetCamera(CameraState::Lost);
                        break;
                    case CameraChange::Back:
                        m_metrics.SetCamera(CameraState::Ok);
                        break;
                    case CameraChange::None:
                        break;
                }
            }
            return 0;
        case win::WM_CLOSE:
            Stop();
            win::PostQuitMessage(0);
            return 0;
        default:
            if (m_pEndpoint != nullptr) {
                m_pEndpoint->HandleSocketMessage(hwnd, message, wParam, lParam);
            }
            return 0;
    }
}

}  // namespace velunor
