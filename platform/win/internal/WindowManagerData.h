#pragma once
// What the window manager keeps per window beyond the core record: dialog
// state, icons, the edit selection, the system menu. Part of WindowObject
// (its `wm` field); for the platform layer only.
//
// Threads: like the rest of a window object, read and written on the
// main thread only.

#include <string>

#include "platform/win/DialogUnits.h"
#include "platform/win/Types.h"

namespace win {

// What changed about a window, for its backend (WindowBackend::StateChanged).
enum class WindowChange {
    Text,       // the window text (caption, control text)
    Enabled,    // WS_DISABLED
    Visible,    // WS_VISIBLE
    Minimized,  // WS_MINIMIZE
    Focus,      // the window got the keyboard focus
    Selection,  // an edit control's selection
    Icon,       // the window's icons, or a static's icon
};

struct WindowManagerData {
    WindowManagerData() = default;
    // Frees the window's system menu.
    ~WindowManagerData();
    WindowManagerData(const WindowManagerData&) = delete;
    WindowManagerData& operator=(const WindowManagerData&) = delete;

    // Top-level windows: the owner (not a parent: an owned window is not
    // among its owner's children).
    HWND owner = nullptr;

    // Dialogs.
    bool isDialog = false;
    std::string fontName;  // the template's font, as written there
    int pointSize = 0;
    DialogBaseUnits baseUnits{};
    bool dialogEnded = false;
    std::intptr_t dialogResult = 0;
    bool modalRunning = false;

    // WM_SETICON; for an SS_ICON static, `bigIcon` is its image.
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;

    // Edit controls: the selection in UTF-16 units, start <= end.
    int selStart = 0;
    int selEnd = 0;

    // Made by the first GetSystemMenu, freed with the window.
    HMENU systemMenu = nullptr;

    // A WM_PAINT is waiting in the queue (InvalidateRect posts at most one).
    bool paintPending = false;

    // Set on a message box's window: what it shows, for tests.
    bool isMessageBox = false;
    std::string messageText;
    UINT messageType = 0;
};

}  // namespace win
