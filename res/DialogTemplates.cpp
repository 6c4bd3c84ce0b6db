/*
 * Builds the program's dialogs in code, as plain data that creates no window by itself. Each
 * public function lists its controls with Item and hands them to Dialog, which adds the font, size
 * and character set they all share. A new template is returned on each call, so a caller may
 * change its copy freely. The order of the items matters, as child windows are kept in template
 * order.
 */
#include "res/DialogTemplates.h"

#include "platform/win/Messages.h"
#include "platform/win/Window.h"
#include "res/Resource.h"

namespace velunor {

namespace {

using namespace win;

// Every dialog uses the same font; where it is missing the window manager
// measures its stand-in, whose base units at 9 points are the same.
constexpr const char* kDialogFont = "ＭＳ Ｐゴシック";
constexpr WORD kDialogPointSize = 9;
// DS_SETFONT marks the template as carrying a font, which Dialog fills in for each one.
constexpr DWORD kModalDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// The two shorts are the dialog's width and height. It takes no position, so x and y keep whatever
// DialogTemplate gives them.
DialogTemplate Dialog(const char* title, DWORD style, DWORD exStyle, bool extended, short cx,
                      short cy, std::vector<DialogItemTemplate> items) {
    DialogTemplate t;
    t.title = title;
    t.style = style;
    t.exStyle = exStyle;
    t.fontName = kDialogFont;
    t.pointSize = kDialogPointSize;
    t.charset = DEFAULT_CHARSET;
    t.extended = extended;
    t.cx = cx;
    t.cy = cy;
    t.items = std::move(items);
    return t;
}

// An item shows either `text` or, when `textResource` is not 0, a resource named by number, as the
// icon of the about box does.
DialogItemTemplate Item(int id, const char* className, short x, short y, short cx, short cy,
                        DWORD style, DWORD exStyle, const char* text, int textResource = 0) {
    DialogItemTemplate item;
    item.id = id;
    item.className = className;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.style = style;
    item.exStyle = exStyle;
    item.text = text;
    item.textResource = textResource;
    return item;
}

}  // namespace

// The button ends at 178 + 50 = 228 of 235 units, which leaves the same margin of 7 on the right
// as it has at the top. SS_NOPREFIX makes a static show an ampersand as it is.
DialogTemplate AboutBoxTemplate() {
    return Dialog(
        "Velunorのﾊﾞｰｼﾞｮﾝ情報", kModalDialogStyle, 0, false, 235, 55,
        {
            Item(IDC_STATIC, WC_STATIC, 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0, "",
                 IDR_MAINFRAME),
            Item(IDC_STATIC, WC_STATIC, 40, 10, 119, 8,
                 WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX, 0, "Velunor Version 1.0"),
            Item(IDC_STATIC, WC_STATIC, 40, 25, 119, 8, WS_CHILD | WS_VISIBLE | WS_GROUP, 0,
                 "© 2026 The Velunor developers"),
            Item(IDOK, WC_BUTTON, 178, 7, 50, 14,
                 WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, "OK"),
        });
}

// The only template with WS_VISIBLE in its own style. The preview spans 7 to 80 of 87 units across
// and 7 to 85 of 97 down, so a new control needs a larger dialog.
DialogTemplate MainTemplate() {
    return Dialog("Velunor", kModalDialogStyle | WS_VISIBLE, WS_EX_APPWINDOW, true, 87, 97,
                  {
                      Item(IDC_PREVIEW, WC_STATIC, 7, 7, 73, 78,
                           WS_CHILD | WS_VISIBLE | WS_GROUP | SS_SIMPLE, 0, ""),
                  });
}

// The start button has the id IDOK in spite of its label, so code handling this dialog sees a
// start as IDOK. It is listed first although it sits below the port field.
DialogTemplate PortTemplate() {
    return Dialog(
        "設定", kModalDialogStyle, 0, true, 111, 53,
        {
            Item(IDOK, WC_BUTTON, 54, 31, 50, 14,
                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, "開始"),
            Item(IDC_STATIC, WC_STATIC, 7, 9, 27, 8, WS_CHILD | WS_VISIBLE | WS_GROUP, WS_EX_RIGHT,
                 "ポート"),
            Item(IDC_PORT, WC_EDIT, 39, 7, 55, 12,
                 WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_RIGHT, ""),
        });
}

}  // namespace velunor
