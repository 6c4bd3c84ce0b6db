/*
 * Gives the button, edit and static controls their behaviour through one shared window procedure
 * per class, which handles a few messages itself and passes the rest to DefWindowProc. The
 * procedures keep no data of their own: selection, icon and text live in the WindowObject found
 * from the handle, so one object can serve many windows. A new selection or icon is stored first
 * and then reported to the window's backend, while a click turns into WM_COMMAND for the parent.
 * The dialog code picks a procedure by class name and uses the push button tests to decide what
 * Enter does.
 */
#include "platform/win/Controls.h"

#include <algorithm>
#include <cctype>

#include "platform/win/DefWindowProc.h"
#include "platform/win/DialogTemplate.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Paint.h"
#include "platform/win/WindowText.h"
#include "platform/win/internal/DeviceContext.h"
#include "platform/win/internal/LayerCalls.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

// A window may have no backend, and then there is nobody to tell. Callers store the new state
// first, so a backend that reads the window here finds the new values.
void Tell(WindowObject* window, WindowChange change) {
    if (window->backend != nullptr) {
        window->backend->StateChanged(change);
    }
}

class EditProcedure final : public WindowProcedure {
public:
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        WindowObject* window = FindWindowObject(hwnd);
        if (window == nullptr) {
            return 0;
        }
        switch (message) {
            case EM_SETSEL: {
                const int length = Utf16Length(window->text);
                int start = static_cast<int>(static_cast<LPARAM>(wParam));
                int end = static_cast<int>(lParam);
                if (start == -1) {
                    // No selection: the caret stays where the selection began.
                    start = end = window->wm.selStart;
                } else {
                    start = std::clamp(start, 0, length);
                    // With 5 units of text, start 2 and end -1 give 2 to 5, and an end of 9 is cut
                    // to 5.
                    end = end < 0 ? length : std::clamp(end, 0, length);
                }
                // Keeps selStart at or below selEnd whichever way round the caller gave them: 4
                // and 1 are stored as 1 and 4.
                window->wm.selStart = std::min(start, end);
                window->wm.selEnd = std::max(start, end);
                Tell(window, WindowChange::Selection);
                return 0;
            }
            case EM_GETSEL: {
                if (wParam != 0) {
                    *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(window->wm.selStart);
                }
                if (lParam != 0) {
                    *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(window->wm.selEnd);
                }
                // The return value has 16 bits for each position, so one above 65535 fits only in
                // the DWORDs written above.
                return MAKELONG(static_cast<WORD>(window->wm.selStart),
                                static_cast<WORD>(window->wm.selEnd));
            }
            case WM_SETTEXT:
                // The old positions may lie past the end of the new text, so the selection goes
                // back to the start.
                window->wm.selStart = window->wm.selEnd = 0;
                return DefWindowProc(hwnd, message, wParam, lParam);
            default:
                return DefWindowProc(hwnd, message, wParam, lParam);
        }
    }
};

class ButtonProcedure final : public WindowProcedure {
public:
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == BM_CLICK) {
            WindowObject* window = FindWindowObject(hwnd);
            if (window != nullptr && window->parent != nullptr &&
                (window->style & WS_DISABLED) == 0) {
                // Sent, not posted: the parent has handled the click when BM_CLICK returns. Its
                // handler may destroy this button, so nothing after the call may use window.
                SendMessage(
                    window->parent, WM_COMMAND,
                    static_cast<WPARAM>(MAKELONG(static_cast<WORD>(window->id), BN_CLICKED)),
                    reinterpret_cast<LPARAM>(hwnd));
            }
            return 0;
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
};

class StaticProcedure final : public WindowProcedure {
public:
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        WindowObject* window = FindWindowObject(hwnd);
        if (window == nullptr) {
            return 0;
        }
        switch (message) {
            case STM_SETICON: {
                HICON previous = window->wm.bigIcon;
                window->wm.bigIcon = reinterpret_cast<HICON>(wParam);
                // Reads the icon from the window, so the new one has to be stored before this
                // call.
                PaintStaticIcon(hwnd);
                Tell(window, WindowChange::Icon);
                return reinterpret_cast<LRESULT>(previous);
            }
            case STM_GETICON:
                return reinterpret_cast<LRESULT>(window->wm.bigIcon);
            default:
                return DefWindowProc(hwnd, message, wParam, lParam);
        }
    }
};

}  // namespace

bool SameClass(const std::string& a, const char* b) {
    const std::size_t n = std::char_traits<char>::length(b);
    // Equal lengths keep the index in range for both strings below.
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // tolower is undefined for negative values, which bytes of UTF-8 text can be where char is
        // signed; hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

WindowProcedure* StandardControlProcedure(const std::string& className) {
    static EditProcedure edit;
    static ButtonProcedure button;
    static StaticProcedure label;
    if (SameClass(className, WC_EDIT)) {
        return &edit;
    }
    if (SameClass(className, WC_BUTTON)) {
        return &button;
    }
    if (SameClass(className, WC_STATIC)) {
        return &label;
    }
    return nullptr;
}

bool IsPushButton(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr || !SameClass(window->className, WC_BUTTON)) {
        return false;
    }
    const DWORD type = window->style & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

void PaintStaticIcon(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr) {
        return;
    }
    Surface& surface = window->surface;
    for (int y = 0; y < surface.Height(); ++y) {
        // Clears the whole surface first, so that nothing of an earlier icon stays around or
        // behind the new one.
        std::fill(surface.Row(y), surface.Row(y) + surface.Width(), 0x00F0F0F0);
    }
    if (HDC hdc = OpenWindowDC(hwnd)) {
        DrawIcon(hdc, 0, 0, window->wm.bigIcon);
        CloseWindowDC(hwnd, hdc);
    }
    NotifySurfaceChanged(hwnd);
}

bool IsDefPushButton(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    // IsPushButton is false for a handle with no window, so the order of the tests keeps a null
    // pointer from being read.
    return IsPushButton(hwnd) && (window->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

}  // namespace win
