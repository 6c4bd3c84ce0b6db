/*
 * Keeps the focus in one thread-local handle, which GetFocus clears once its window is gone.
 * SetFocus stores the new handle before sending messages, so handlers already see the new focus,
 * and tells the backend last.
 */
#include "platform/win/Focus.h"

#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/WindowState.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {
thread_local HWND t_focus = nullptr;
}  // namespace

HWND GetFocus() {
    if (t_focus != nullptr && FindWindowObject(t_focus) == nullptr) {
        t_focus = nullptr;  // the window went away
    }
    return t_focus;
}

HWND SetFocus(HWND hwnd) {
    WindowObject* window = hwnd == nullptr ? nullptr : FindWindowObject(hwnd);
    if (hwnd != nullptr && (window == nullptr || !IsWindowEnabled(hwnd))) {
        return nullptr;
    }
    HWND previous = GetFocus();
    if (previous == hwnd) {
        return previous;
    }
    t_focus = hwnd;
    if (previous != nullptr) {
        SendMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
    // A WM_KILLFOCUS handler may move the focus itself; its choice then stands and this window
    // gets no WM_SETFOCUS.
    if (hwnd != nullptr && t_focus == hwnd) {
        SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
        // Looked up again because a handler may have destroyed the window.
        if (WindowObject* now = FindWindowObject(hwnd); now != nullptr && now->backend != nullptr) {
            now->backend->StateChanged(WindowChange::Focus);
        }
    }
    return previous;
}

void NoteFocusFromDisplay(HWND hwnd) {
    if (hwnd == nullptr || FindWindowObject(hwnd) != nullptr) {
        t_focus = hwnd;
    }
}

}  // namespace win
