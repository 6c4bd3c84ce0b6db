#pragma once
// Window handles and window procedures.
//
// Handles come from a table of the layer's own and are never reused, so a
// message posted to a window that is gone is dropped instead of reaching
// another one.
//
// Threads: windows are made and destroyed on the main thread (checked:
// VELUNOR_ASSERT_MAIN_THREAD), their procedures run there and their
// messages go to its queue. IsWindow and the look-ups: any thread.

#include <string>

#include "platform/win/Types.h"

namespace win {

// What a window does with its messages. The object is not owned by the
// window; it must outlive it (or destroy it first).
class WindowProcedure {
public:
    virtual LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;

    virtual ~WindowProcedure() = default;
};

// Window styles that the layer looks at.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_EX_RIGHT = 0x00001000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

struct WindowCreateParams {
    std::string className;  // "button", "edit", "static", a dialog's own, ...
    std::string text;       // UTF-8
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // pixels; a child's in its parent's client coordinates
    HWND parent = nullptr;
    int id = 0;  // a control's id (GetDlgItem)
    WindowProcedure* procedure = nullptr;
};

// A window that only receives messages (no surface, never shown).
HWND CreateMessageWindow(WindowProcedure* procedure);
// A window or control. Sends nothing; the caller sends WM_CREATE or
// WM_INITDIALOG itself where it wants them.
HWND CreateWindowObject(const WindowCreateParams& params);

// Sends WM_DESTROY to the window, destroys its children, sends WM_NCDESTROY,
// kills its timers and frees the handle. FALSE for an unknown handle.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

HWND GetParent(HWND hwnd);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
BOOL GetClientRect(HWND hwnd, RECT* rect);

}  // namespace win
