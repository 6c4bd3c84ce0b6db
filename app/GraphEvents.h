#pragma once
// How the main window learns what its capture graph's camera does: the
// graph posts WM_GRAPHNOTIFY to the window for each event
// (IMediaEventEx::SetNotifyWindow), and the window's handler takes every
// waiting event (GetEvent with no wait) and acts on the last word about the
// camera: EC_DEVICE_LOST with param2 0 (lost) or 1 (back).
//
// Threads: the main thread; the graph posts from the streaming thread.

#include "platform/win/Messages.h"
#include "platform/win/Types.h"

namespace velunor {

class CCaptureGraph;

// The window's private message for the graph's events.
inline constexpr win::UINT WM_GRAPHNOTIFY = win::WM_APP + 1;

// Asks the graph to post WM_GRAPHNOTIFY to the window; false when it
// cannot (no graph, or one without IMediaEventEx).
bool NotifyWindowOfGraphEvents(CCaptureGraph& graph, win::HWND hwnd);
// Stops the messages (before the window or the graph goes).
void StopGraphEventNotifications(CCaptureGraph& graph);

enum class CameraChange { None, Lost, Back };

// Takes every event waiting in the graph; what the last camera event said.
CameraChange TakeGraphEvents(CCaptureGraph& graph);

}  // namespace velunor
