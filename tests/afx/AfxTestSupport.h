#pragma once
// Helpers for the class library's tests: running code from inside a modal
// loop, finding a window's widget, and a small dialog template.

#include <QWidget>
#include <functional>

#include "platform/afx/AfxWin.h"
#include "platform/win/internal/WindowObject.h"

namespace afxtest {

// Runs `work` from whichever loop dispatches next (a modal dialog's loop,
// a message box's): it is posted to a message window of its own.
void Soon(std::function<void()> work);

// The widget that shows the window; throws when it has none.
QWidget& WidgetOf(win::HWND hwnd);

inline constexpr int IDC_FIELD = 1000;
inline constexpr int IDC_LABEL_OK = 3;

inline win::DialogItemTemplate Item(int id, const char* cls, short x, short y, short cx, short cy,
                                    win::DWORD style, const char* text, win::DWORD exStyle = 0) {
    win::DialogItemTemplate item;
    item.id = id;
    item.className = cls;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.style = style | win::WS_CHILD | win::WS_VISIBLE;
    item.exStyle = exStyle;
    item.text = text;
    return item;
}

// A settings-like dialog: a default button first, a label, a field, and a
// second button; the field and both buttons are tab stops.
inline win::DialogTemplate FieldTemplate() {
    win::DialogTemplate t;
    t.title = "設定";
    t.style =
        win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::DS_MODALFRAME | win::DS_SETFONT;
    t.fontName = "ＭＳ Ｐゴシック";
    t.pointSize = 9;
    t.extended = true;
    t.cx = 111;
    t.cy = 53;
    t.items = {
        Item(win::IDOK, win::WC_BUTTON, 54, 31, 50, 14, win::WS_TABSTOP | win::BS_DEFPUSHBUTTON,
             "開始"),
        Item(win::IDC_STATIC, win::WC_STATIC, 7, 9, 27, 8, win::WS_GROUP, "ポート",
             win::WS_EX_RIGHT),
        Item(IDC_FIELD, win::WC_EDIT, 39, 7, 55, 12,
             win::WS_BORDER | win::WS_TABSTOP | win::ES_AUTOHSCROLL, "", win::WS_EX_RIGHT),
        Item(IDC_LABEL_OK, win::WC_BUTTON, 5, 31, 40, 14, win::WS_TABSTOP, "other"),
    };
    return t;
}

// A dialog whose OnInitDialog runs a test's code, with one unsigned field.
class CTestDlg : public afx::CDialog {
public:
    explicit CTestDlg(const win::DialogTemplate* t, afx::CWnd* parent = nullptr)
        : afx::CDialog(t, parent) {}

    win::BOOL OnInitDialog() override {
        const win::BOOL result = afx::CDialog::OnInitDialog();
        if (onInit) {
            onInit(*this);
        }
        return result;
    }
    void DoDataExchange(afx::CDataExchange* pDX) override {
        if (exchangeField) {
            afx::DDX_Text(pDX, IDC_FIELD, m_nPort);
        }
    }

    std::function<void(CTestDlg&)> onInit;
    bool exchangeField = true;
    win::UINT m_nPort = 1000;
};

}  // namespace afxtest
