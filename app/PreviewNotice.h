#pragma once
// What the main window's preview says when it shows no picture: why the
// window is idle (a start step failed), or that the camera was lost. The
// texts are the program's strings (res/), in Japanese like the rest of the
// user interface; the stderr lines of the failures stay as they are.
//
// Threads: the main thread.

#include <cstdint>
#include <string>

#include "platform/win/Types.h"

namespace velunor {

class CCaptureGraph;

enum class PreviewNotice {
    None,             // the preview shows the picture
    NoCamera,         // no video capture device
    CameraInUse,      // another program holds the camera
    CameraFailed,     // the camera could not be opened or started
    CameraTooSmall,   // every size the camera has is smaller than the picture
    PortUnavailable,  // the port cannot be opened
    OutOfMemory,
    CameraLost,  // unplugged; the camera filter looks for it
};

// The notice's text, with the port where it names one; empty for None.
std::string NoticeText(PreviewNotice notice, std::uint32_t port);

// The notice for a capture graph that did not start, given the reason that
// DescribeCaptureFailure gave for it (the stderr line): no device at all, a
// device that another program holds, any other failure of the camera.
PreviewNotice CaptureFailureNotice(const CCaptureGraph& graph, const std::string& reason);

// For a capture graph that started: CameraTooSmall when its frames are not
// of the size asked for (a camera smaller than that in every size, which
// the camera filter cannot scale up; the frame tick relays nothing then),
// else None.
PreviewNotice StartedCaptureNotice(CCaptureGraph& graph, int width, int height);

// Draws the notice on the preview control's surface where the picture
// shows (its top left 128 x 120 pixels): black, and the text in white,
// centred and wrapped. Nothing for None or a null control. What is drawn
// stays until the picture is painted over it.
void DrawPreviewNotice(win::HWND control, PreviewNotice notice, std::uint32_t port);

}  // namespace velunor
