/*
 * Checks the system menu of a dialog: its entries, appending to it, reverting it, its absence
 * without the style, and opening it by mouse or keyboard. Each test hooks onInit, changes or
 * inspects the menu there, and runs DoModal until something ends the dialog. In the opening tests,
 * steps scheduled with Soon run from the modal loop, pick an entry in the popup, and the posted
 * WM_SYSCOMMAND comes back to OnSysCommand, which ends the dialog with IDOK.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QtTest/QTest>
#include <string>

#include "tests/afx/AfxTestSupport.h"

using namespace afx;
using namespace win;
using afxtest::CTestDlg;
using afxtest::Soon;
using afxtest::WidgetOf;

namespace {

// The low four bits are zero, so the id survives the mask applied in OnSysCommand.
constexpr UINT IDM_TEST_ABOUT = 0x0010;

// A dialog that adds an entry to its system menu and records the system
// commands it gets.
struct CMenuDlg : CTestDlg {
    using CTestDlg::CTestDlg;
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
        commands.push_back(nID);
        // The low four bits of a system command are reserved for the system, so they are masked
        // off before comparing: 0x0013 & 0xFFF0 is 0x0010 and still matches.
        if ((nID & 0xFFF0) == IDM_TEST_ABOUT) {
            EndDialog(IDOK);
            return;
        }
        // Other commands, such as moving and closing, keep their normal effect through the base
        // class.
        CTestDlg::OnSysCommand(nID, lParam);
    }
    std::vector<UINT> commands;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMenuDlg, CTestDlg)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

std::string EntryText(CMenu* menu, UINT position) {
    CString text;
    menu->GetMenuString(position, text, MF_BYPOSITION);
    return text;
}

TEST(SystemMenu, HoldsTheWindowManagersEntriesThenTheAppendedOnes) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CMenuDlg dlg(&t);
    dlg.exchangeField = false;
    int before = 0;
    std::vector<std::string> texts;
    std::vector<UINT> ids;
    UINT separatorState = 0;
    int afterRevert = 0;
    bool revertReturnsNull = false;
    dlg.onInit = [&](CTestDlg& d) {
        CMenu* menu = d.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        before = menu->GetMenuItemCount();
        EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
        EXPECT_TRUE(menu->AppendMenu(MF_STRING, IDM_TEST_ABOUT, "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)..."));
        // A string entry without text is refused and adds nothing, so the loop below sees four
        // entries.
        EXPECT_FALSE(menu->AppendMenu(MF_STRING, 0x20, nullptr));
        for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
            texts.push_back(EntryText(menu, static_cast<UINT>(i)));
            ids.push_back(menu->GetMenuItemID(i));
        }
        // The window manager's two entries take positions 0 and 1, which puts the appended
        // separator at 2.
        separatorState = menu->GetMenuState(2, MF_BYPOSITION);
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_EQ(before, 2);
    EXPECT_EQ(texts, (std::vector<std::string>{"移動(&M)", "閉じる(&C)\tAlt+F4", "",
                                               "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)..."}));
    // A separator has no command, so its id reads as 0, just as its text reads as empty.
    EXPECT_EQ(ids, (std::vector<UINT>{SC_MOVE, SC_CLOSE, 0, IDM_TEST_ABOUT}));
    EXPECT_TRUE(separatorState & MF_SEPARATOR);

    // Reverting puts the first state back.
    CMenuDlg again(&t);
    again.exchangeField = false;
    again.onInit = [&](CTestDlg& d) {
        CMenu* menu = d.GetSystemMenu(FALSE);
        menu->AppendMenu(MF_SEPARATOR);
        // Reverting discards the appended separator and returns null instead of a menu, so the
        // menu is fetched anew for the count.
        revertReturnsNull = d.GetSystemMenu(TRUE) == nullptr;
        afterRevert = d.GetSystemMenu(FALSE)->GetMenuItemCount();
        d.EndDialog(IDCANCEL);
    };
    again.DoModal();
    EXPECT_TRUE(revertReturnsNull);
    EXPECT_EQ(afterRevert, 2);
}

TEST(SystemMenu, NoneWithoutTheSystemMenuStyle) {
    DialogTemplate t = afxtest::FieldTemplate();
    // Changes this test's own copy of the template.
    t.style &= ~WS_SYSMENU;
    CMenuDlg dlg(&t);
    dlg.exchangeField = false;
    bool none = false;
    dlg.onInit = [&](CTestDlg& d) {
        none = d.GetSystemMenu(FALSE) == nullptr;
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_TRUE(none);
}

// The menu shows as the window's context menu, without blocking the loop;
// choosing an entry posts WM_SYSCOMMAND with its id.
struct OpenCase {
    const char* name;
    std::function<void(HWND)> open;
};

const OpenCase kOpenCases[] = {
    {"RightClick",
     [](HWND d) {
         QWidget* widget = &WidgetOf(d);
         QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 widget->mapToGlobal(QPoint(5, 5)));
         // Delivered directly to the widget, so the handler has run by the time open returns.
         QApplication::sendEvent(widget, &event);
     }},
    {"AltSpace",
     [](HWND d) {
         // The key goes to the OK button and not to the dialog, so the shortcut has to work while
         // a child control has the keyboard.
         QTest::keyClick(&WidgetOf(GetDlgItem(d, IDOK)), Qt::Key_Space, Qt::AltModifier);
     }},
};

class Opening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(Opening, ChoosingAnEntryPostsItsCommand) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CMenuDlg dlg(&t);
    dlg.exchangeField = false;
    QStringList shown;
    int ticksWhileOpen = 0;
    dlg.onInit = [&](CTestDlg& d) {
        CMenu* menu = d.GetSystemMenu(FALSE);
        menu->AppendMenu(MF_SEPARATOR);
        // The + 3 sets low bits on purpose: the command list must show the full id, while the
        // masked comparison still ends the dialog.
        menu->AppendMenu(MF_STRING, IDM_TEST_ABOUT + 3, "About");
        // Copied into the callback because this local is gone once onInit returns, while the
        // callback runs later. The test's own variables outlive DoModal and can be captured by
        // reference.
        const HWND hwnd = d.m_hWnd;
        Soon([&, hwnd] {
            GetParam().open(hwnd);
            // The loop goes on while the menu is up: these run from it.
            Soon([&] {
                ++ticksWhileOpen;
                Soon([&] {
                    ++ticksWhileOpen;
                    // Looked up two loop turns after opening, which shows that the menu is still
                    // up while scheduled work runs.
                    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    ASSERT_NE(popup, nullptr);
                    QAction* about = nullptr;
                    for (QAction* action : popup->actions()) {
                        shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
                        if (action->text() == QStringLiteral("About")) {
                            about = action;
                        }
                    }
                    ASSERT_NE(about, nullptr);
                    // trigger() activates the entry without a click, so the popup does not close
                    // by itself and is closed explicitly.
                    about->trigger();
                    popup->close();
                });
            });
        });
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // One command exactly: opening the menu sends none of its own.
    EXPECT_EQ(dlg.commands, (std::vector<UINT>{IDM_TEST_ABOUT + 3}));
    EXPECT_EQ(shown, (QStringList{"移動(&M)", "閉じる(&C)\tAlt+F4", "-", "About"}));
    EXPECT_EQ(ticksWhileOpen, 2);
}

INSTANTIATE_TEST_SUITE_P(Menu, Opening, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
