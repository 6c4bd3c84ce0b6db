#include "app/RelayDlg.h"

#include <chrono>
#include <new>

#include "app/AboutDlg.h"
#include "app/CaptureDiagnosis.h"
#include "app/GraphEvents.h"
#include "app/service/HostSteps.h"
#include "capture/CaptureGraph.h"
#include "net/Protocol.h"
#include "net/RelayEndpoint.h"
#include "output/FrameTick.h"
#include "output/TickPlacement.h"
#include "platform/afx/CWinApp.h"
#include "platform/win/Paint.h"
#include "platform/win/Resources.h"
#include "res/Resource.h"

namespace velunor {

namespace {

// The first video-capture device.
constexpr int kFirstDevice = 1;

}  // namespace

BEGIN_MESSAGE_MAP(CRelayDlg, afx::CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_DESTROY()
ON_WM_TIMER()
ON_MESSAGE(WM_GRAPHNOTIFY, &CRelayDlg::OnGraphNotify)
END_MESSAGE_MAP()

CRelayDlg::CRelayDlg(std::uint32_t port, afx::CWnd* pParent)
    : afx::CDialog(IDD_MAIN, pParent),
      m_hIcon(nullptr),
      m_nPort(port),
      m_pCaptureGraph(nullptr),
      m_pDatagram(nullptr),
      m_pEndpoint(nullptr),
      m_tickPhase(std::chrono::milliseconds(kTickMs)),
      m_bPlaceTicks(true),
      m_bOncePerPicture(true),
      m_notice(PreviewNotice::None) {
    // Loaded last, after every other member is in place.
    m_hIcon = afx::AfxGetApp() != nullptr ? afx::AfxGetApp()->LoadIcon(IDR_MAINFRAME)
                                          : win::LoadIcon(win::GetModuleResources(), IDR_MAINFRAME);
}

CRelayDlg::~CRelayDlg() = default;

void CRelayDlg::DoDataExchange(afx::CDataExchange* pDX) {
    afx::CDialog::DoDataExchange(pDX);
}

win::BOOL CRelayDlg::OnInitDialog() {
    afx::CDialog::OnInitDialog();

    // The about entry, after the platform's own entries.
    if (afx::CMenu* pSysMenu = GetSystemMenu(win::FALSE); pSysMenu != nullptr) {
        afx::CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(win::MF_SEPARATOR);
            pSysMenu->AppendMenu(win::MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, win::TRUE);
    SetIcon(m_hIcon, win::FALSE);

    // A preview that cannot be made stops nothing: the ticks then neither
    // fill nor draw it.
    win::HDC hdc = GetDC();
    m_preview.Create(hdc, 128, 120, 24);
    ReleaseDC(hdc);

    m_pEndpoint = new (std::nothrow) CRelayEndpoint;
    if (m_pEndpoint == nullptr) {
        ReportStep("cannot create the relay endpoint (out of memory)");
        ShowNotice(PreviewNotice::OutOfMemory);
        return win::FALSE;
    }
    // The endpoint writes its own line when a channel cannot be opened.
    if (!m_pEndpoint->Start(m_hWnd, m_nPort)) {
        ShowNotice(PreviewNotice::PortUnavailable);
        return win::FALSE;
    }

    m_pDatagram = new (std::nothrow) std::uint8_t[FRAME_BYTES]();
    if (m_pDatagram == nullptr) {
        ReportStep("cannot allocate the frame datagram (out of memory)");
        ShowNotice(PreviewNotice::OutOfMemory);
        return win::FALSE;
    }

    m_pCaptureGraph = new (std::nothrow) CCaptureGraph;
    if (m_pCaptureGraph == nullptr) {
        ReportStep("cannot create the capture graph (out of memory)");
        ShowNotice(PreviewNotice::OutOfMemory);
        return win::FALSE;
    }
    if (!m_pCaptureGraph->Start(kCaptureWidth, kCaptureHeight, kCaptureFormatRgb24, kFirstDevice)) {
        const std::string reason = DescribeCaptureFailure(*m_pCaptureGraph);
        ReportStep(reason.c_str());
        ShowNotice(CaptureFailureNotice(*m_pCaptureGraph, reason));
        return win::FALSE;
    }
    // The camera's loss and return come as graph events.
    NotifyWindowOfGraphEvents(*m_pCaptureGraph, m_hWnd);
    // A camera smaller than the picture in every size runs, but gives the
    // ticks nothing to relay: the operator is told.
    if (const PreviewNotice notice =
            StartedCaptureNotice(*m_pCaptureGraph, kCaptureWidth, kCaptureHeight);
        notice != PreviewNotice::None) {
        ShowNotice(notice);
    }

    SetTimer(kTickTimer, kTickMs, nullptr);
    return win::TRUE;
}

void CRelayDlg::OnSysCommand(win::UINT nID, win::LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        afx::CDialog::OnSysCommand(nID, lParam);
    }
}

void CRelayDlg::OnPaint() {
    if (IsIconic()) {
        win::PAINTSTRUCT ps;
        win::HDC hdc = win::BeginPaint(m_hWnd, &ps);
        SendMessage(win::WM_ICONERASEBKGND, reinterpret_cast<win::WPARAM>(hdc), 0);

        const int cxIcon = win::GetSystemMetrics(win::SM_CXICON);
        const int cyIcon = win::GetSystemMetrics(win::SM_CYICON);
        win::RECT rect;
        GetClientRect(&rect);
        const int x = (rect.right - rect.left - cxIcon + 1) / 2;
        const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        win::DrawIcon(hdc, x, y, m_hIcon);
        win::EndPaint(m_hWnd, &ps);
    } else {
        afx::CDialog::OnPaint();
    }
}

win::HCURSOR CRelayDlg::OnQueryDragIcon() {
    return m_hIcon;
}

void CRelayDlg::OnDestroy() {
    // No tick runs from here on: the rest of the destruction does not return
    // to the message loop.
    KillTimer(kTickTimer);
    if (m_pCaptureGraph != nullptr) {
        StopGraphEventNotifications(*m_pCaptureGraph);
        delete m_pCaptureGraph;
        m_pCaptureGraph = nullptr;
    }
    if (m_pDatagram != nullptr) {
        delete[] m_pDatagram;
        m_pDatagram = nullptr;
    }
    // Last, as the ticks send through it: every viewer connection is shut
    // down and closed.
    if (m_pEndpoint != nullptr) {
        delete m_pEndpoint;
        m_pEndpoint = nullptr;
    }
    afx::CDialog::OnDestroy();
}

win::LRESULT CRelayDlg::DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (m_pEndpoint != nullptr) {
        m_pEndpoint->HandleSocketMessage(m_hWnd, message, wParam, lParam);
    }
    return afx::CDialog::DefWindowProc(message, wParam, lParam);
}

void CRelayDlg::OnTimer(win::UINT_PTR nIDEvent) {
    // While a notice shows, the ticks go on (viewers get what the store
    // holds: black after a loss) but leave the preview to the notice.
    afx::CWnd* pPreview = m_notice == PreviewNotice::None ? GetDlgItem(IDC_PREVIEW) : nullptr;
    const bool packed = RunFrameTick(
        m_pCaptureGraph != nullptr ? &m_pCaptureGraph->m_frame : nullptr, m_pDatagram, m_preview,
        m_pEndpoint, pPreview != nullptr ? pPreview->GetSafeHwnd() : nullptr,
        m_bOncePerPicture ? &m_tickMemory : nullptr);
    if (packed && m_bPlaceTicks && m_bOncePerPicture && nIDEvent == kTickTimer) {
        PlaceTicks(m_tickPhase, m_tickMemory, m_hWnd, kTickTimer);
    }
    Default();
}

win::LRESULT CRelayDlg::OnGraphNotify(win::WPARAM /*wParam*/, win::LPARAM /*lParam*/) {
    if (m_pCaptureGraph == nullptr) {
        return 0;
    }
    switch (TakeGraphEvents(*m_pCaptureGraph)) {
        case CameraChange::Lost:
            ShowNotice(PreviewNotice::CameraLost);
            break;
        case CameraChange::Back:
            m_notice = PreviewNotice::None;  // the next tick paints the picture again
            break;
        case CameraChange::None:
            break;
    }
    return 0;
}

void CRelayDlg::ShowNotice(PreviewNotice notice) {
    m_notice = notice;
    afx::CWnd* pPreview = GetDlgItem(IDC_PREVIEW);
    DrawPreviewNotice(pPreview != nullptr ? pPreview->GetSafeHwnd() : nullptr, notice, m_nPort);
}

}  // namespace velunor
