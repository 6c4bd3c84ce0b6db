/*
 * Builds dialogs from templates and runs them modally on the thread's message queue.
 * CreateDialogIndirect makes the window and its controls, lets the procedure initialise them, then
 * sets the focus and shows the result. RunModalDialog takes messages, offering them to
 * IsDialogMessage before dispatching, until EndDialog has put its flag and result in the dialog's
 * WindowObject. The two meet in that object and not in the loop, so EndDialog also works before
 * the loop starts.
 */
#include "platform/win/Dialog.h"

#include <vector>

#include "platform/win/Controls.h"
#include "platform/win/DialogUnits.h"
#include "platform/win/Focus.h"
#include "platform/win/Icon.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Resources.h"
#include "platform/win/WindowManager.h"
#include "platform/win/WindowState.h"
#include "platform/win/internal/LayerCalls.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

// The dialogs of this thread whose modal loops run, innermost last.
thread_local std::vector<HWND> t_modal;

RECT PixelRect(short x, short y, short cx, short cy, DialogBaseUnits base) {
    return DialogUnitsToPixels(RECT{x, y, x + cx, y + cy}, base);
}

bool IsTabStop(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    // Looks at the control's own style bits alone, so the controls of a dialog that is still
    // hidden count as tab stops. CreateDialogIndirect needs this to find the first one before
    // showing the dialog.
    return window != nullptr && (window->style & WS_CHILD) != 0 &&
           (window->style & WS_TABSTOP) != 0 && (window->style & WS_VISIBLE) != 0 &&
           (window->style & WS_DISABLED) == 0;
}

void SendCommand(HWND dialog, int id, HWND control) {
    SendMessage(dialog, WM_COMMAND,
                static_cast<WPARAM>(MAKELONG(static_cast<WORD>(id), BN_CLICKED)),
                reinterpret_cast<LPARAM>(control));
}

// Enter: the focused push button, else the default one (IDOK when none is
// marked). A disabled button does nothing.
void PressEnter(HWND dialog) {
    HWND focus = GetFocus();
    int id = 0;
    HWND button = nullptr;
    if (focus != nullptr && GetParent(focus) == dialog && IsPushButton(focus)) {
        button = focus;
        id = GetDlgCtrlID(focus);
    } else {
        const LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
        // The answer 0 lacks the mark in its high word and leads to IDOK. The cast to short
        // restores a negative id: -1 travels as 0xFFFF and would otherwise be looked up as 65535.
        id = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID
                 ? static_cast<short>(LOWORD(static_cast<std::uintptr_t>(def)))
                 : IDOK;
        button = GetDlgItem(dialog, id);
    }
    // A missing button passes this test: the command is still sent, with a null control.
    if (button != nullptr && !IsWindowEnabled(button)) {
        return;
    }
    SendCommand(dialog, id, button);
}

void MoveFocus(HWND dialog, bool previous) {
    HWND focus = GetFocus();
    // Focus outside the dialog's direct children counts as none, so the search begins at the first
    // or last tab stop.
    HWND from = focus != nullptr && GetParent(focus) == dialog ? focus : nullptr;
    HWND next = GetNextDlgTabItem(dialog, from, previous ? TRUE : FALSE);
    if (next == nullptr) {
        return;
    }
    SetFocus(next);
    WindowObject* window = FindWindowObject(next);
    if (window != nullptr && SameClass(window->className, WC_EDIT)) {
        SendMessage(next, EM_SETSEL, 0, -1);  // tabbing into a field selects its text
    }
}

}  // namespace

HWND CreateDialogIndirect(const DialogTemplate* dialogTemplate, HWND owner,
                          WindowProcedure* procedure, LPARAM initParam) {
    if (dialogTemplate == nullptr || (owner != nullptr && !IsWindow(owner))) {
        return nullptr;
    }
    const DialogTemplate& t = *dialogTemplate;
    const bool setFont = (t.style & DS_SETFONT) != 0;
    const DialogBaseUnits base =
        setFont ? BaseUnitsOfFont(t.fontName, t.pointSize) : BaseUnitsOfFont({}, 0);

    WindowCreateParams params;
    params.className = WC_DIALOG;
    params.text = t.title;
    params.style = t.style & ~WS_VISIBLE;  // shown once initialised
    params.exStyle = t.exStyle;
    params.rect = PixelRect(t.x, t.y, t.cx, t.cy, base);
    params.procedure = procedure;
    HWND dialog = CreateWindowObject(params);
    if (dialog == nullptr) {
        return nullptr;
    }
    WindowObject* window = FindWindowObject(dialog);
    window->wm.owner = owner;
    // Set before WM_INITDIALOG, since EndDialog refuses a window without this mark and the
    // procedure may call it there.
    window->wm.isDialog = true;
    window->wm.fontName = setFont ? t.fontName : std::string{};
    window->wm.pointSize = setFont ? t.pointSize : 0;
    window->wm.baseUnits = base;

    for (const DialogItemTemplate& item : t.items) {
        const bool iconStatic =
            SameClass(item.className, WC_STATIC) && (item.style & SS_TYPEMASK) == SS_ICON;
        RECT rect = PixelRect(item.x, item.y, item.cx, item.cy, base);
        HICON icon = nullptr;
        if (iconStatic) {
            icon = item.textResource != 0 ? LoadIcon(GetModuleResources(), item.textResource)
                                          : nullptr;
            // Without an image the template's size stays. With left 20 and an icon 32 pixels wide,
            // right becomes 52.
            if (const IconImage* image = GetIconImage(icon)) {
                // An icon static takes its icon's size.
                rect.right = rect.left + image->width;
                rect.bottom = rect.top + image->height;
            }
        }
        const WindowCreateParams child{item.className,
                                       iconStatic ? std::string{} : item.text,
                                       item.style | WS_CHILD,
                                       item.exStyle,
                                       rect,
                                       dialog,
                                       item.id,
                                       StandardControlProcedure(item.className)};
        HWND control = CreateWindowObject(child);
        // A control that could not be made is skipped, and the dialog is built without it.
        if (control != nullptr && iconStatic) {
            FindWindowObject(control)->wm.bigIcon = icon;
            PaintStaticIcon(control);
        }
    }

    if (WindowManager* manager = GetWindowManager()) {
        manager->Attach(dialog);
    }
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    const LRESULT setFocus = procedure != nullptr
                                 ? procedure->WindowProc(dialog, WM_INITDIALOG,
                                                         reinterpret_cast<WPARAM>(first), initParam)
                                 : TRUE;
    if (!IsWindow(dialog)) {
        return nullptr;  // the procedure destroyed it
    }
    if (setFocus != 0) {
        // Searched again instead of using first, because the procedure may have disabled, hidden
        // or destroyed that control.
        SetFocus(GetNextDlgTabItem(dialog, nullptr, FALSE));
    }
    if ((t.style & WS_VISIBLE) != 0) {
        ShowWindow(dialog, SW_SHOW);
    }
    return dialog;
}

std::intptr_t RunModalDialog(HWND dialog) {
    WindowObject* window = FindWindowObject(dialog);
    if (window == nullptr || !window->wm.isDialog || window->wm.modalRunning) {
        return -1;
    }
    window->wm.modalRunning = true;
    const HWND owner = window->wm.owner;
    // Remembers whether this call disables the owner. An owner that was disabled before is left so
    // at the end, for whoever disabled it to enable again.
    const bool disableOwner = owner != nullptr && IsWindowEnabled(owner);
    if (disableOwner) {
        EnableWindow(owner, FALSE);
    }
    t_modal.push_back(dialog);
    // EndDialog may have been called during WM_INITDIALOG; the dialog is then not shown here, and
    // the loop ends on its first pass with that result.
    if (!window->wm.dialogEnded && !IsWindowVisible(dialog)) {
        ShowWindow(dialog, SW_SHOW);
    }

    std::intptr_t result = -1;
    MSG msg;
    for (;;) {
        // Looked up on each pass, because the last message may have destroyed the dialog and left
        // the old pointer dangling.
        window = FindWindowObject(dialog);
        if (window == nullptr) {
            break;  // destroyed without EndDialog
        }
        if (window->wm.dialogEnded) {
            result = window->wm.dialogResult;
            break;
        }
        if (!GetMessage(&msg, nullptr, 0, 0)) {
            // GetMessage has taken WM_QUIT off the queue, so without posting it again the outer
            // loop would go on waiting.
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
            break;
        }
        if (!IsDialogMessage(dialog, &msg)) {
            DispatchMessage(&msg);
        }
    }

    // Removed by value, not popped: GetActiveModalDialog may have dropped a destroyed dialog from
    // the list already.
    std::erase(t_modal, dialog);
    if (WindowObject* still = FindWindowObject(dialog)) {
        still->wm.modalRunning = false;
        ShowWindow(dialog, SW_HIDE);
    }
    // The owner gets its input back before the dialog is destroyed.
    if (disableOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    return result;
}

BOOL EndDialog(HWND dialog, std::intptr_t result) {
    WindowObject* window = FindWindowObject(dialog);
    if (window == nullptr || !window->wm.isDialog) {
        return FALSE;
    }
    // Just records the end; RunModalDialog hides the window afterwards. A second call before the
    // loop looks replaces the result.
    window->wm.dialogEnded = true;
    window->wm.dialogResult = result;
    PostMessage(dialog, WM_NULL, 0, 0);  // makes the modal loop look again
    return TRUE;
}

BOOL IsDialogMessage(HWND dialog, const MSG* msg) {
    if (msg == nullptr || dialog == nullptr ||
        (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) {
        return FALSE;
    }
    if (msg->message != WM_KEYDOWN) {
        return FALSE;
    }
    switch (msg->wParam) {
        case VK_RETURN:
            PressEnter(dialog);
            return TRUE;
        case VK_ESCAPE:
            SendCommand(dialog, IDCANCEL, GetDlgItem(dialog, IDCANCEL));
            return TRUE;
        case VK_TAB:
            MoveFocus(dialog, (msg->lParam & KF_LAYER_SHIFT) != 0);
            return TRUE;
        case VK_F1:
            SendMessage(dialog, WM_COMMAND, ID_HELP, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    WindowObject* window = FindWindowObject(dialog);
    if (window == nullptr) {
        return nullptr;
    }
    const std::vector<HWND>& children = window->children;
    const int n = static_cast<int>(children.size());
    // With 4 children, going forward starts at 3 and first tries (3 + 1) % 4 = 0; going back
    // starts at 0 and first tries (0 - 1 + 4) % 4 = 3. A control that is not in the list is
    // treated like null.
    int start = previous ? 0 : n - 1;  // so that the first step lands on the first / last
    for (int i = 0; i < n; ++i) {
        if (children[static_cast<std::size_t>(i)] == control) {
            start = i;
            break;
        }
    }
    if (control == nullptr) {
        start = previous ? 0 : n - 1;
    }
    // The last step comes back to the start, so a lone tab stop finds itself. Adding n keeps the
    // left side of % from going negative, and without children the loop body, with its division by
    // n, is not reached.
    for (int step = 1; step <= n; ++step) {
        const int i = previous ? (start - step + n) % n : (start + step) % n;
        HWND candidate = children[static_cast<std::size_t>(i)];
        if (IsTabStop(candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

HWND GetActiveModalDialog() {
    // A destroyed dialog stays listed until its own loop gets to run again, which a nested loop
    // can delay, so dead handles are dropped from the end first.
    while (!t_modal.empty() && !IsWindow(t_modal.back())) {
        t_modal.pop_back();
    }
    return t_modal.empty() ? nullptr : t_modal.back();
}

}  // namespace win
