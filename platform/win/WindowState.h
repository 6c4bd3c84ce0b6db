#pragma once
// Showing, enabling and minimising windows.
//
// Threads: the main thread.

#include "platform/win/Types.h"

namespace win {

inline constexpr DWORD WS_MINIMIZE = 0x20000000;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// Shows, hides, minimises or restores the window; the first time a
// top-level window is shown, the window manager attaches a display to it.
// Returns whether it was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
// Whether the window is minimised.
BOOL IsIconic(HWND hwnd);

// Enables or disables the window (WS_DISABLED) and sends it WM_ENABLE when
// that changes. A disabled window gets no input from the display. Returns
// whether it was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// Whether `child` is a child (or a child's child) of `parent`.
BOOL IsChild(HWND parent, HWND child);
// The owner of a top-level window, or null.
HWND GetWindowOwner(HWND hwnd);

}  // namespace win
