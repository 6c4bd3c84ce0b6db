#pragma once
// The main window (IDD_MAIN): owns the relay endpoint, the frame datagram,
// the capture graph and the preview bitmap; runs the frame tick on its
// 6-millisecond timer; hands every message of its default processing to the
// endpoint, which is how socket events reach the network code; offers the
// about box on its system menu.
//
// Ownership: m_pEndpoint, m_pDatagram and m_pCaptureGraph are created by
// OnInitDialog (in that order) and released by OnDestroy (the timer first,
// then the graph, the datagram and last the endpoint), which sets them back
// to null; m_preview goes with the object; m_hIcon is a shared resource icon
// that nobody destroys.
//
// Threads: the main thread, which runs the window's modal loop, every tick,
// the tick's phase rule and every socket event. The capture graph's streaming thread touches only
// the frame store inside the graph, under the store's lock.

#include <cstdint>

#include "app/PreviewNotice.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "output/TickPhase.h"
#include "platform/afx/CDialog.h"

namespace velunor {

class CCaptureGraph;
class CRelayEndpoint;

class CRelayDlg : public afx::CDialog {
public:
    // The parent is always none for the program.
    explicit CRelayDlg(std::uint32_t port, afx::CWnd* pParent = nullptr);
    // Destroys m_preview, then the dialog base. The three pointers are
    // already null: OnDestroy released them, or the window never came up.
    ~CRelayDlg() override;

    win::HICON m_hIcon;              // IDR_MAINFRAME, shared: never destroyed here
    std::uint32_t m_nPort;           // handed to the endpoint unchanged
    CCaptureGraph* m_pCaptureGraph;  // owning; null until OnInitDialog step 8
    CPreviewBitmap m_preview;        // created in OnInitDialog step 4
    std::uint8_t* m_pDatagram;       // owning, FRAME_BYTES; null until step 7
    CRelayEndpoint* m_pEndpoint;     // owning; null until step 5
    FrameTickMemory m_tickMemory;    // which picture the datagram and preview hold
    CTickPhase m_tickPhase;          // where the ticks stand against the camera's pictures
    bool m_bPlaceTicks;              // the ticks follow the pictures (true; off to compare)
    bool m_bOncePerPicture;          // pack and paint new pictures only (true; off: on every
                                     // tick, as the program did before, to compare)
    PreviewNotice m_notice;          // what the preview says instead of the picture (None)

protected:
    DECLARE_MESSAGE_MAP()

    // Exchanges nothing.
    void DoDataExchange(afx::CDataExchange* pDX) override;
    // First offers the message to the endpoint's HandleSocketMessage, then
    // returns the dialog's own default processing.
    win::LRESULT DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    // The system menu's about entry, the icons, the preview, the endpoint,
    // the datagram, the capture graph and last the timer; TRUE when all of
    // them started, FALSE at the first step that failed (the window then
    // stays open and idle, stderr names the step and the preview shows a
    // notice of the reason).
    win::BOOL OnInitDialog() override;

    afx_msg void OnSysCommand(win::UINT nID, win::LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg win::HCURSOR OnQueryDragIcon();
    afx_msg void OnDestroy();
    // One frame tick, then the timer message's default processing. The
    // preview is painted only while no notice shows. After a tick that
    // packed a new picture, the timer's schedule may move a little earlier,
    // so that the ticks come just after the camera's pictures
    // (TickPlacement.h).
    afx_msg void OnTimer(win::UINT_PTR nIDEvent);
    // WM_GRAPHNOTIFY: the capture graph's events. A lost camera puts the
    // "camera lost" notice on the preview; its return takes it away.
    afx_msg win::LRESULT OnGraphNotify(win::WPARAM wParam, win::LPARAM lParam);

private:
    // Draws the notice on the preview control and remembers it.
    void ShowNotice(PreviewNotice notice);
};

}  // namespace velunor
