#include "platform/win/MessageBox.h"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/win/Controls.h"
#include "platform/win/DefWindowProc.h"
#include "platform/win/Dialog.h"
#include "platform/win/DialogTemplate.h"
#include "platform/win/Focus.h"
#include "platform/win/Icon.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Resources.h"
#include "platform/win/WindowManager.h"
#include "platform/win/WindowState.h"
#include "platform/win/WindowText.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

std::function<void(HWND)>& Hook() {
    static std::function<void(HWND)> hook;  // main thread only
    return hook;
}

int IconIdOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return IDI_HAND;
        case MB_ICONQUESTION:
            return IDI_QUESTION;
        case MB_ICONEXCLAMATION:
            return IDI_EXCLAMATION;
        case MB_ICONASTERISK:
            return IDI_ASTERISK;
        default:
            return 0;
    }
}

HWND TopLevelOf(HWND hwnd) {
    while (hwnd != nullptr && GetParent(hwnd) != nullptr) {
        hwnd = GetParent(hwnd);
    }
    return hwnd;
}

// The width of a text line in pixels: measured by the window manager when
// there is one, else estimated (7 pixels a narrow character, 12 a wide one).
int LineWidth(const std::string& line, const std::string& font, int points) {
    if (WindowManager* manager = GetWindowManager()) {
        return manager->MeasureText(line, font, points).cx;
    }
    int width = 0;
    for (unsigned char c : line) {
        if ((c & 0xC0) != 0x80) {
            width += c < 0x80 ? 7 : 12;
        }
    }
    return width;
}

class BoxProcedure final : public WindowProcedure {
public:
    explicit BoxProcedure(bool hasCancel) : hasCancel_(hasCancel) {}

    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_INITDIALOG) {
            return TRUE;
        }
        if (message == WM_COMMAND) {
            const int id = LOWORD(wParam);
            if (id == IDOK) {
                EndDialog(hwnd, IDOK);
            } else if (id == IDCANCEL) {
                EndDialog(hwnd, hasCancel_ ? IDCANCEL : IDOK);
            }
            return 0;
        }
        return DefDlgProc(hwnd, message, wParam, lParam);
    }

private:
    bool hasCancel_;
};

// The font of a box: its owner dialog's, else the system's dialog font
// (empty name, 0 points).
struct BoxFont {
    std::string name;
    int points = 0;
};

BoxFont FontOf(HWND owner) {
    if (WindowObject* o = FindWindowObject(owner); o != nullptr && o->wm.isDialog) {
        return BoxFont{o->wm.fontName, o->wm.pointSize};
    }
    return BoxFont{};
}

// The widest line of the text in pixels, and the number of lines (at least 1).
std::pair<int, short> TextExtent(const std::string& message, const BoxFont& font) {
    std::istringstream in(message);
    int widest = 0;
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        widest = std::max(widest, LineWidth(line, font.name, font.points));
    }
    return {widest, static_cast<short>(std::max<std::size_t>(lines, 1))};
}

// The box's template: the icon (when the type names one) at the top left,
// the text beside it, OK (and Cancel) centred below, all in dialog units of
// the box's font.
DialogTemplate BoxTemplate(const std::string& message, const char* caption, const BoxFont& font,
                           int iconId, bool hasCancel) {
    const DialogBaseUnits base = BaseUnitsOfFont(font.name, font.points);
    const auto [textPixels, lineCount] = TextExtent(message, font);
    const auto toDluX = [&](int px) {
        return static_cast<short>((px * 4 + base.cx - 1) / base.cx);
    };

    DialogTemplate t;
    t.title = caption != nullptr ? caption : "";
    t.style =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | (font.name.empty() ? 0 : DS_SETFONT);
    t.fontName = font.name;
    t.pointSize = static_cast<WORD>(font.points);
    const short margin = 7;
    const short textX = iconId != 0 ? 39 : margin;
    const short textW = std::max<short>(toDluX(textPixels + 2), 20);
    const short textH = static_cast<short>(8 * lineCount);
    const short iconH = iconId != 0 ? 19 : 0;  // 32 pixels in 13-pixel rows
    const short buttonsY =
        static_cast<short>(margin + std::max(textH + 4, static_cast<int>(iconH)) + 7);
    const short buttonW = 50;
    const short buttonsW = hasCancel ? 2 * buttonW + 4 : buttonW;
    t.cx = std::max<short>(static_cast<short>(textX + textW + margin),
                           static_cast<short>(buttonsW + 2 * margin));
    t.cy = static_cast<short>(buttonsY + 14 + margin);
    if (iconId != 0) {
        DialogItemTemplate icon;
        icon.id = IDC_MESSAGEBOX_ICON;
        icon.className = WC_STATIC;
        icon.x = margin;
        icon.y = margin;
        icon.cx = 20;
        icon.cy = 20;
        icon.style = WS_CHILD | WS_VISIBLE | SS_ICON;
        t.items.push_back(icon);
    }
    DialogItemTemplate label;
    label.id = IDC_MESSAGEBOX_TEXT;
    label.className = WC_STATIC;
    label.x = textX;
    label.y = static_cast<short>(margin + (iconId != 0 ? 5 : 0));
    label.cx = textW;
    label.cy = textH;
    label.style = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX;
    label.text = message;
    t.items.push_back(label);
    short buttonX = static_cast<short>((t.cx - buttonsW) / 2);
    // Initialised whole rather than assigned field by field: GCC 12 at -O3
    // takes assigning the short literal to the fresh string's own buffer for a
    // read of bytes never written (-Wmaybe-uninitialized).
    const DialogItemTemplate ok{
        .id = IDOK,
        .className = WC_BUTTON,
        .x = buttonX,
        .y = buttonsY,
        .cx = buttonW,
        .cy = 14,
        .style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON,
        .text = "OK",
    };
    t.items.push_back(ok);
    if (hasCancel) {
        DialogItemTemplate cancel = ok;
        cancel.id = IDCANCEL;
        cancel.x = static_cast<short>(buttonX + buttonW + 4);
        cancel.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
        cancel.text = "キャンセル";
        t.items.push_back(cancel);
    }
    return t;
}

// Makes the box from its template with the owner disabled, runs it modally
// and puts the owner and the focus back; the button pressed (IDOK, IDCANCEL),
// or 0 when the box could not be made.
int RunBox(const DialogTemplate& t, HWND owner, const std::string& message, UINT type, int iconId,
           bool hasCancel) {
    const HWND focusBefore = GetFocus();
    BoxProcedure procedure(hasCancel);
    const bool enableOwner = owner != nullptr && IsWindowEnabled(owner);
    if (enableOwner) {
        EnableWindow(owner, FALSE);
    }
    HWND box = CreateDialogIndirect(&t, owner, &procedure, 0);
    if (box == nullptr) {
        if (enableOwner) {
            EnableWindow(owner, TRUE);
        }
        return 0;
    }
    WindowObject* window = FindWindowObject(box);
    window->wm.isMessageBox = true;
    window->wm.messageText = message;
    window->wm.messageType = type;
    if (iconId != 0) {
        SendMessage(GetDlgItem(box, IDC_MESSAGEBOX_ICON), STM_SETICON,
                    reinterpret_cast<WPARAM>(LoadIcon(nullptr, iconId)), 0);
    }
    ShowWindow(box, SW_SHOW);
    if (Hook()) {
        Hook()(box);
    }
    const std::intptr_t answer = RunModalDialog(box);
    if (enableOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    DestroyWindow(box);
    if (focusBefore != nullptr && IsWindow(focusBefore)) {
        SetFocus(focusBefore);
    }
    return answer == IDOK || answer == IDCANCEL ? static_cast<int>(answer) : 0;
}

}  // namespace

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    owner = owner != nullptr ? TopLevelOf(owner) : GetActiveModalDialog();
    if (owner != nullptr && !IsWindow(owner)) {
        owner = nullptr;
    }
    const std::string message = text != nullptr ? text : "";
    const bool hasCancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
    const int iconId = IconIdOf(type);
    const DialogTemplate t = BoxTemplate(message, caption, FontOf(owner), iconId, hasCancel);
    return RunBox(t, owner, message, type, iconId, hasCancel);
}

BOOL GetMessageBoxInfo(HWND box, MessageBoxInfo* info) {
    WindowObject* window = FindWindowObject(box);
    if (window == nullptr || !window->wm.isMessageBox || info == nullptr) {
        return FALSE;
    }
    info->text = window->wm.messageText;
    info->caption = window->text;
    info->type = window->wm.messageType;
    info->owner = window->wm.owner;
    return TRUE;
}

void SetMessageBoxHook(std::function<void(HWND box)> hook) {
    Hook() = std::move(hook);
}

}  // namespace win
