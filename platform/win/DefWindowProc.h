#pragma once
// The default processing of window and dialog messages.
//
// Threads: the main thread.

#include "platform/win/Types.h"

namespace win {

// Default processing of any window's messages:
// - WM_SYSCOMMAND: SC_CLOSE sends WM_CLOSE; SC_MOVE lets the user move the
//   window; SC_MINIMIZE and SC_RESTORE minimise and restore; other
//   commands do nothing.
// - WM_CLOSE destroys the window.
// - WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH: the window text (lParam is
//   a UTF-8 string; WM_GETTEXT's wParam is the buffer size in bytes).
// - WM_SETICON sets the big or small icon and returns the previous one;
//   WM_GETICON returns it.
// - WM_PAINT validates the window (BeginPaint and EndPaint).
// - WM_ERASEBKGND and WM_ICONERASEBKGND return 1.
// - WM_CONTEXTMENU on a window with WS_SYSMENU shows its system menu
//   there; a child passes it to its parent.
// Everything else returns 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Default processing of a dialog's messages: WM_CLOSE posts WM_COMMAND
// with IDCANCEL (unless the dialog has a disabled IDCANCEL button) instead
// of destroying the window; DM_GETDEFID returns the default push button's
// id; everything else as DefWindowProc.
LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win
