/*
 * Chooses the notice that stands in for the preview picture, loads its text and paints it. The
 * main window picks a notice from a failed start, from the frame size of a started graph or from a
 * camera event, then has it drawn once. Nothing here repaints it: the window remembers the notice
 * and keeps its ticks off the preview meanwhile.
 */
#include "app/PreviewNotice.h"

#include <algorithm>

#include "app/CaptureDiagnosis.h"
#include "capture/CaptureGraph.h"
#include "output/FramePacker.h"
#include "platform/afx/CString.h"
#include "platform/media/MediaErrors.h"
#include "platform/win/DrawText.h"
#include "platform/win/Window.h"
#include "res/Resource.h"

namespace velunor {

namespace {

// Room between the text and the control's edges.
constexpr int kMargin = 4;

win::UINT StringId(PreviewNotice notice) {
    switch (notice) {
        case PreviewNotice::NoCamera:
            return IDS_NOTICE_NO_CAMERA;
        case PreviewNotice::CameraInUse:
            return IDS_NOTICE_CAMERA_IN_USE;
        case PreviewNotice::CameraFailed:
            return IDS_NOTICE_CAMERA_FAILED;
        case PreviewNotice::CameraTooSmall:
            return IDS_NOTICE_CAMERA_TOO_SMALL;
        case PreviewNotice::PortUnavailable:
            return IDS_NOTICE_PORT;
        case PreviewNotice::OutOfMemory:
            return IDS_NOTICE_OUT_OF_MEMORY;
        case PreviewNotice::CameraLost:
            return IDS_NOTICE_CAMERA_LOST;
        case PreviewNotice::None:
            break;
    }
    return 0;
}

}  // namespace

// A string that cannot be loaded gives an empty text, just as None does, and DrawPreviewNotice
// then draws nothing.
std::string NoticeText(PreviewNotice notice, std::uint32_t port) {
    afx::CString text;
    if (notice == PreviewNotice::None || !text.LoadString(StringId(notice))) {
        return {};
    }
    if (notice == PreviewNotice::PortUnavailable) {
        // The number is put in by replacement, not by a format call, so a string without the
        // placeholder is used as it stands.
        const std::size_t at = text.find("%u");
        if (at != std::string::npos) {
            text.replace(at, 2, std::to_string(port));
        }
    }
    return text;
}

// The reason is matched by its text, so it must be the unaltered result of DescribeCaptureFailure;
// a prefix added to it would hide the NoCamera case.
PreviewNotice CaptureFailureNotice(const CCaptureGraph& graph, const std::string& reason) {
    if (reason == kNoCaptureDevice) {
        return PreviewNotice::NoCamera;
    }
    return graph.m_hrStart == media::E_DEVICE_IN_USE ? PreviewNotice::CameraInUse
                                                     : PreviewNotice::CameraFailed;
}

PreviewNotice StartedCaptureNotice(CCaptureGraph& graph, int width, int height) {
    FrameStore& store = graph.m_frame;
    if (store.m_pFrameLock == nullptr) {
        return PreviewNotice::None;
    }
    // The streaming thread works on the store under this lock; holding it across both comparisons
    // keeps width and height from the same moment.
    media::CAutoLock guard(store.m_pFrameLock);
    return store.m_nFrameWidth == width && store.m_nFrameHeight == height
               ? PreviewNotice::None
               : PreviewNotice::CameraTooSmall;
}

// The text and the client area are settled before a device context is taken, so these early
// returns have nothing to release.
void DrawPreviewNotice(win::HWND control, PreviewNotice notice, std::uint32_t port) {
    const std::string text = NoticeText(notice, port);
    win::RECT area{};
    if (text.empty() || control == nullptr || !win::GetClientRect(control, &area)) {
        return;
    }
    win::HDC hdc = win::GetDC(control);
    if (hdc == nullptr) {
        return;
    }
    // Where the picture shows, so that the picture covers it all when it
    // comes back.
    area.right = std::min<win::LONG>(area.right, area.left + PACKED_WIDTH);
    // A control of 200 x 100 pixels gives an area of 128 x 100, and the text then lies between 4
    // and 124 across and 4 and 96 down.
    area.bottom = std::min<win::LONG>(area.bottom, area.top + PACKED_HEIGHT);
    // Clears the last picture or notice first, since the text is drawn with a transparent
    // background.
    win::PatBlt(hdc, 0, 0, area.right - area.left, area.bottom - area.top, win::BLACKNESS);
    win::SetTextColor(hdc, win::RGB(255, 255, 255));
    win::SetBkMode(hdc, win::TRANSPARENT);
    win::RECT inside{area.left + kMargin, area.top + kMargin, area.right - kMargin,
                     area.bottom - kMargin};
    // The length -1 means the text ends at its null, and DT_NOPREFIX shows an ampersand as itself
    // instead of underlining the next character.
    win::DrawText(hdc, text.c_str(), -1, &inside,
                  win::DT_CENTER | win::DT_VCENTER | win::DT_WORDBREAK | win::DT_NOPREFIX);
    win::ReleaseDC(control, hdc);
}

}  // namespace velunor
