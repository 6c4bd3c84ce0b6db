/*
 * Supplies the fallback behaviour for messages that a window procedure passes on: system commands,
 * closing, text, icons, painting, erasing and the context menu. DefWindowProc looks the window up
 * once and then works on its WindowObject directly or through helpers, some of which send further
 * messages, so that a window's own procedure gets its say again. DefDlgProc sits in front of it
 * for dialogs, changing what WM_CLOSE means and answering DM_GETDEFID, which the handling of the
 * Enter key in dialogs relies on.
 */
#include "platform/win/DefWindowProc.h"

#include "platform/win/Controls.h"
#include "platform/win/Menu.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Paint.h"
#include "platform/win/WindowManager.h"
#include "platform/win/WindowState.h"
#include "platform/win/WindowText.h"
#include "platform/win/internal/DeviceContext.h"
#include "platform/win/internal/LayerCalls.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

LRESULT SysCommand(HWND hwnd, WPARAM wParam) {
    // The low four bits are not part of the command: 0xF012 becomes 0xF010, which is SC_MOVE in
    // Win32.
    switch (static_cast<UINT>(wParam) & 0xFFF0) {
        case SC_CLOSE:
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MOVE:
            if (WindowManager* manager = GetWindowManager()) {
                manager->BeginMove(hwnd);
            }
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        default:
            break;
    }
    return 0;
}

LRESULT SetIcon(WindowObject* window, WPARAM which, LPARAM icon) {
    // A value other than ICON_BIG picks the small icon. The slot is a reference into the window,
    // so the old handle must be read before the assignment; it is returned, not destroyed.
    HICON& slot = which == ICON_BIG ? window->wm.bigIcon : window->wm.smallIcon;
    HICON previous = slot;
    slot = reinterpret_cast<HICON>(icon);
    if (window->backend != nullptr) {
        window->backend->StateChanged(WindowChange::Icon);
    }
    return reinterpret_cast<LRESULT>(previous);
}

// Fills the context with the dialog background, as an erase does.
void Erase(HDC hdc) {
    DrawTarget target = TargetOf(hdc);
    if (target.surface == nullptr && target.section == nullptr) {
        return;
    }
    for (int y = 0; y < target.Height(); ++y) {
        for (int x = 0; x < target.Width(); ++x) {
            target.Set(x, y, 0x00F0F0F0);
        }
    }
    target.Finish();
}

LRESULT ContextMenu(HWND hwnd, WindowObject* window, WPARAM wParam, LPARAM lParam) {
    if ((window->style & WS_CHILD) != 0 && window->parent != nullptr) {
        // Climbs one parent at a time, so a procedure on the way up can handle the message itself.
        return SendMessage(window->parent, WM_CONTEXTMENU, wParam, lParam);
    }
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    WindowManager* manager = GetWindowManager();
    if (menu != nullptr && manager != nullptr && IsWindowEnabled(hwnd)) {
        // The casts to short keep the sign: a low word of 0xFFF6 means x = -10, as on a monitor
        // left of the main one, and not 65526.
        const POINT where{static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                          static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
        manager->PopupSystemMenu(hwnd, menu, where);
    }
    return 0;
}

}  // namespace

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr) {
        return 0;
    }
    switch (message) {
        case WM_SYSCOMMAND:
            return SysCommand(hwnd, wParam);
        case WM_CLOSE:
            // The WindowObject may be gone after this call, so window must not be used again.
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            StoreWindowText(hwnd, lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
            return TRUE;
        case WM_GETTEXT:
            return CopyTextOut(window->text, reinterpret_cast<char*>(lParam),
                               static_cast<int>(wParam));
        case WM_GETTEXTLENGTH:
            // Counts the bytes of the UTF-8 text without a terminator, so a two-byte character
            // adds 2.
            return static_cast<LRESULT>(window->text.size());
        case WM_SETICON:
            return SetIcon(window, wParam, lParam);
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? window->wm.bigIcon
                                                                : window->wm.smallIcon);
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(hwnd, &paint);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
        case WM_ICONERASEBKGND:
            Erase(reinterpret_cast<HDC>(wParam));
            return 1;
        case WM_CONTEXTMENU:
            return ContextMenu(hwnd, window, wParam, lParam);
        default:
            return 0;
    }
}

LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(hwnd, IDCANCEL);
            if (cancel == nullptr || IsWindowEnabled(cancel)) {
                // Posted, so the procedure sees the command after WM_CLOSE has returned. A dialog
                // without an IDCANCEL button still gets it, with lParam 0.
                PostMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(MAKELONG(IDCANCEL, BN_CLICKED)),
                            reinterpret_cast<LPARAM>(cancel));
            }
            return 0;
        }
        case DM_GETDEFID: {
            WindowObject* window = FindWindowObject(hwnd);
            if (window == nullptr) {
                return 0;
            }
            for (HWND child : window->children) {
                if (IsDefPushButton(child)) {
                    // The first match in child order wins, disabled or not. DC_HASDEFID in the
                    // high word tells an id of 0 from no default at all: id 1 gives 0x534B0001.
                    return MAKELONG(static_cast<WORD>(GetDlgCtrlID(child)), DC_HASDEFID);
                }
            }
            return 0;
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace win
