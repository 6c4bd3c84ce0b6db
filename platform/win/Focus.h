#pragma once
// The keyboard focus and the keys that the dialog manager handles.
//
// The focus is per thread: the one window of the thread that gets keys.
// SetFocus sends WM_KILLFOCUS to the window that loses it and WM_SETFOCUS
// to the one that gets it, and tells the backend so the display follows.
// When the user moves the focus in the display itself (a click into a
// field), the backend records it with NoteFocusFromDisplay, which sends
// nothing.
//
// Threads: the main thread.

#include "platform/win/Types.h"

namespace win {

// Virtual key codes.
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_SHIFT = 0x10;
inline constexpr WPARAM VK_MENU = 0x12;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_F1 = 0x70;
inline constexpr WPARAM VK_F4 = 0x73;

// The layer's own key-message flag: set in the lParam of a WM_KEYDOWN
// whose key was pressed with Shift held (Shift+Tab goes backwards).
inline constexpr LPARAM KF_LAYER_SHIFT = LPARAM{1} << 28;

// Gives the focus to `hwnd` (null: to no window). Returns the window that
// had it. Ignored (null returned) for a window that is gone or disabled.
HWND SetFocus(HWND hwnd);
// The window with the focus, or null.
HWND GetFocus();

// For backends: the display gave the focus to `hwnd`.
void NoteFocusFromDisplay(HWND hwnd);

}  // namespace win
