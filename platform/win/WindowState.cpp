/*
 * Keeps whether a window is shown, minimised or disabled as bits of its style, so the queries only
 * test a bit. Showing and enabling both go through ChangeWindowStyle, which stores the new bits
 * and then tells the window's backend, if it has one, which of them flipped. Without a backend the
 * bits change all the same. An unknown handle changes nothing and reads as not visible, not
 * minimised and not enabled.
 */
#include "platform/win/WindowState.h"

#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Paint.h"
#include "platform/win/WindowManager.h"
#include "platform/win/internal/LayerCalls.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

void Tell(WindowObject* window, WindowChange change) {
    if (window->backend != nullptr) {
        window->backend->StateChanged(change);
    }
}

}  // namespace

// Clears first and sets second, so a bit in both masks ends up set. The XOR of old and new style
// leaves just the bits that flipped: setting WS_VISIBLE on a visible window gives 0 there, and the
// backend hears nothing. Other style bits are stored without telling it.
void ChangeWindowStyle(HWND hwnd, DWORD set, DWORD clear) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr) {
        return;
    }
    const DWORD before = window->style;
    window->style = (before & ~clear) | set;
    const DWORD changed = before ^ window->style;
    if ((changed & WS_DISABLED) != 0) {
        Tell(window, WindowChange::Enabled);
    }
    if ((changed & WS_VISIBLE) != 0) {
        Tell(window, WindowChange::Visible);
    }
    if ((changed & WS_MINIMIZE) != 0) {
        Tell(window, WindowChange::Minimized);
    }
}

BOOL ShowWindow(HWND hwnd, int command) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr) {
        return FALSE;
    }
    const BOOL wasVisible = (window->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
    const bool topLevel = (window->style & WS_CHILD) == 0 && !window->messageOnly;
    // Attach has to come before the style change, because the backend it sets is what receives the
    // Visible change below. While no manager is installed the backend stays null, and the next
    // show tries again.
    if (command != SW_HIDE && topLevel && window->backend == nullptr) {
        if (WindowManager* manager = GetWindowManager()) {
            manager->Attach(hwnd);
        }
    }
    switch (command) {
        case SW_HIDE:
            ChangeWindowStyle(hwnd, 0, WS_VISIBLE);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            ChangeWindowStyle(hwnd, WS_VISIBLE | WS_MINIMIZE, 0);
            InvalidateRect(hwnd, nullptr, TRUE);  // it paints itself as an icon now
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            ChangeWindowStyle(hwnd, WS_VISIBLE, WS_MINIMIZE);
            InvalidateRect(hwnd, nullptr, TRUE);
            break;
        // SW_SHOW and commands not listed above leave WS_MINIMIZE alone, so a window hidden while
        // minimised comes back minimised.
        default:
            ChangeWindowStyle(hwnd, WS_VISIBLE, 0);
            break;
    }
    if (!wasVisible && (FindWindowObject(hwnd)->style & WS_VISIBLE) != 0) {
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    return window != nullptr && (window->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    return window != nullptr && (window->style & WS_MINIMIZE) != 0 ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr) {
        return FALSE;
    }
    const bool wasDisabled = (window->style & WS_DISABLED) != 0;
    const bool disable = enable == FALSE;
    if (wasDisabled != disable) {
        if (disable) {
            ChangeWindowStyle(hwnd, WS_DISABLED, 0);
        } else {
            ChangeWindowStyle(hwnd, 0, WS_DISABLED);
        }
        // Sent after the style has changed, so a procedure that calls IsWindowEnabled while
        // handling it gets the new state.
        SendMessage(hwnd, WM_ENABLE, disable ? FALSE : TRUE, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    return window != nullptr && (window->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND child) {
    if (parent == nullptr) {
        return FALSE;
    }
    // The climb starts at the child's parent, so a window does not count as its own child.
    for (HWND up = GetParent(child); up != nullptr; up = GetParent(up)) {
        if (up == parent) {
            return TRUE;
        }
    }
    return FALSE;
}

HWND GetWindowOwner(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    return window == nullptr ? nullptr : window->wm.owner;
}

}  // namespace win
