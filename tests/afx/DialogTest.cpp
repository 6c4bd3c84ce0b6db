#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <functional>
#include <string>

#include "platform/win/Controls.h"
#include "platform/win/DefWindowProc.h"
#include "platform/win/Dialog.h"
#include "platform/win/WindowText.h"
#include "tests/afx/AfxTestSupport.h"

using namespace afx;
using namespace win;
using afxtest::CTestDlg;
using afxtest::IDC_FIELD;
using afxtest::IDC_LABEL_OK;
using afxtest::Soon;
using afxtest::WidgetOf;

namespace {

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    // 73 * 7 / 4 is 127.75 and gives 128; 87 * 7 / 4 is 152.25 and gives 152. Halves go away from
    // zero, so 3 / -2 gives -2. A zero denominator gives -1, and the last row needs a product
    // wider than 32 bits.
    const Case cases[] = {
        {73, 7, 4, 128},
        {78, 13, 8, 127},
        {87, 7, 4, 152},
        {97, 13, 8, 158},
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {3, 1, -2, -2},
        {7, 13, 8, 11},
        {5, 0, 3, 0},
        {5, 3, 0, -1},
        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

TEST(DialogUnits, TheDialogFontHasTheBaseUnitsOfTheOriginal) {
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height, hence the factors 7/4 and 13/8 in the cases above.
    EXPECT_EQ(BaseUnitsOfFont("ＭＳ Ｐゴシック", 9).cx, 7);
    EXPECT_EQ(BaseUnitsOfFont("ＭＳ Ｐゴシック", 9).cy, 13);
}

// The main window's shape: a 73 x 78 preview in an 87 x 97 dialog.
TEST(DialogFromTemplate, SizesInPixelsFollowTheDialogUnits) {
    DialogTemplate t;
    t.title = "Velunor";
    t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    t.exStyle = WS_EX_APPWINDOW;
    t.fontName = "ＭＳ Ｐゴシック";
    t.pointSize = 9;
    t.cx = 87;
    t.cy = 97;
    t.items = {afxtest::Item(1001, WC_STATIC, 7, 7, 73, 78, WS_GROUP | SS_SIMPLE, "")};
    CTestDlg dlg(&t);
    dlg.exchangeField = false;
    RECT client{}, preview{};
    RECT placed{};
    QSize widgetSize, previewWidget;
    QPoint previewAt;
    bool visible = false;
    dlg.onInit = [&](CTestDlg& d) {
        // Deferred because the dialog is not yet shown while onInit runs, and visibility is among
        // the things read.
        Soon([&] {
            GetClientRect(d.m_hWnd, &client);
            HWND control = GetDlgItem(d.m_hWnd, 1001);
            GetClientRect(control, &preview);
            placed = FindWindowObject(control)->rect;
            widgetSize = WidgetOf(d.m_hWnd).size();
            previewWidget = WidgetOf(control).size();
            previewAt = WidgetOf(control).pos();
            visible = IsWindowVisible(d.m_hWnd) != FALSE && WidgetOf(d.m_hWnd).isVisible();
            d.EndDialog(IDOK);
        });
    };
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // Client area: 87 * 7 / 4 = 152.25 and 97 * 13 / 8 = 157.6, so 152 x 158. The preview at (7,
    // 7) lands at 12.25 and 11.4, so (12, 11).
    EXPECT_EQ(client.right, 152);
    EXPECT_EQ(client.bottom, 158);
    EXPECT_EQ(preview.right, 128);
    EXPECT_EQ(preview.bottom, 127);
    EXPECT_EQ(placed.left, 12);
    EXPECT_EQ(placed.top, 11);
    EXPECT_EQ(widgetSize, QSize(152, 158));
    EXPECT_EQ(previewWidget, QSize(128, 127));
    EXPECT_EQ(previewAt, QPoint(12, 11));
    EXPECT_TRUE(visible);
}

TEST(DialogFromTemplate, ControlsInTemplateOrderAndFocusOnTheFirstTabStop) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg dlg(&t);
    std::vector<int> ids;
    std::vector<std::string> texts;
    int focus = 0;
    QString fieldFamily;
    Qt::Alignment fieldAlignment;
    dlg.onInit = [&](CTestDlg& d) {
        Soon([&] {
            for (HWND child : FindWindowObject(d.m_hWnd)->children) {
                ids.push_back(GetDlgCtrlID(child));
                texts.push_back(GetWindowTextString(child));
            }
            focus = GetDlgCtrlID(GetFocus());
            // The cast to a reference throws if the control is not backed by a QLineEdit, so the
            // test fails there instead of using a wrong widget.
            auto* field = &dynamic_cast<QLineEdit&>(WidgetOf(GetDlgItem(d.m_hWnd, IDC_FIELD)));
            fieldFamily = field->font().family();
            fieldAlignment = field->alignment();
            d.EndDialog(IDCANCEL);
        });
    };
    ASSERT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(ids, (std::vector<int>{IDOK, IDC_STATIC, IDC_FIELD, IDC_LABEL_OK}));
    // "1000" is not in the template, where the field's text is empty; the data exchange wrote it.
    EXPECT_EQ(texts, (std::vector<std::string>{"開始", "ポート", "1000", "other"}));
    // The OK button is the template's first item and a tab stop, so it gets the focus ahead of the
    // field.
    EXPECT_EQ(focus, IDOK);
    // The template names ＭＳ Ｐゴシック; the widget has to end up with this family in its place.
    EXPECT_EQ(fieldFamily, "IPAPGothic");
    EXPECT_TRUE(fieldAlignment & Qt::AlignRight);
}

TEST(DialogFromTemplate, NoFocusWhenOnInitDialogReturnsFalse) {
    const DialogTemplate t = afxtest::FieldTemplate();
    struct CNoFocusDlg : CTestDlg {
        using CTestDlg::CTestDlg;
        BOOL OnInitDialog() override {
            CTestDlg::OnInitDialog();
            // FALSE tells the dialog code not to set the default focus.
            return FALSE;
        }
    } dlg(&t);
    // Clears any focus left from before, and the value 1 below is no real handle, so the null
    // checked at the end must come from GetFocus.
    SetFocus(nullptr);
    HWND focus = reinterpret_cast<HWND>(1);
    dlg.onInit = [&](CTestDlg& d) {
        Soon([&] {
            focus = GetFocus();
            d.EndDialog(IDCANCEL);
        });
    };
    dlg.DoModal();
    EXPECT_EQ(focus, nullptr);
}

// What ends a dialog: the keys and the close box, through the real widgets.
struct CloseCase {
    // `name` becomes part of the test's name as it stands, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(HWND dialog)> act;
    INT_PTR expected;
};

void Key(HWND hwnd, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&WidgetOf(hwnd), key, modifiers);
}

// Enter on the field presses the default button, IDOK, but Enter on a focused button presses that
// one, so its case moves the focus first. The ways of cancelling (Escape, Alt+F4, the close box
// and SC_CLOSE) must all end with IDCANCEL.
const CloseCase kCloseCases[] = {
    {"EnterOnTheField", [](HWND d) { Key(GetDlgItem(d, IDC_FIELD), Qt::Key_Return); }, IDOK},
    {"KeypadEnter", [](HWND d) { Key(GetDlgItem(d, IDC_FIELD), Qt::Key_Enter); }, IDOK},
    {"EnterOnOtherButtonIsThatButton",
     [](HWND d) {
         SetFocus(GetDlgItem(d, IDC_LABEL_OK));
         Key(GetDlgItem(d, IDC_LABEL_OK), Qt::Key_Return);
     },
     IDC_LABEL_OK},
    {"Escape", [](HWND d) { Key(GetDlgItem(d, IDOK), Qt::Key_Escape); }, IDCANCEL},
    {"AltF4", [](HWND d) { Key(d, Qt::Key_F4, Qt::AltModifier); }, IDCANCEL},
    {"CloseBox", [](HWND d) { WidgetOf(d).close(); }, IDCANCEL},
    {"SystemCloseCommand", [](HWND d) { PostMessage(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
    {"ClickTheButton",
     [](HWND d) { QTest::mouseClick(&WidgetOf(GetDlgItem(d, IDOK)), Qt::LeftButton); }, IDOK},
};

class Closing : public ::testing::TestWithParam<CloseCase> {};

// A dialog whose extra button ends it with its own id.
struct CTwoButtonDlg : CTestDlg {
    using CTestDlg::CTestDlg;
    // Needed because a button with an id other than IDOK or IDCANCEL does not end a dialog by
    // itself.
    afx_msg void OnOther() { EndDialog(afxtest::IDC_LABEL_OK); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTwoButtonDlg, CTestDlg)
ON_COMMAND(afxtest::IDC_LABEL_OK, &CTwoButtonDlg::OnOther)
END_MESSAGE_MAP()

TEST_P(Closing, EndsTheDialogWithItsResult) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CTwoButtonDlg dlg(&t);
    dlg.onInit = [&](CTestDlg& d) {
        const HWND hwnd = d.m_hWnd;
        // Takes the handle by value: onInit and its local are gone when the action runs.
        Soon([hwnd] { GetParam().act(hwnd); });
    };
    EXPECT_EQ(dlg.DoModal(), GetParam().expected);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, Closing, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(DialogFromTemplate, TabMovesBetweenTabStopsInTemplateOrder) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg dlg(&t);
    std::vector<int> forward, backward;
    // 9 is neither of the expected ends, 0 and 4, so a selection that was never read would show.
    DWORD selStart = 9, selEnd = 9;
    dlg.onInit = [&](CTestDlg& d) {
        const HWND hwnd = d.m_hWnd;
        Soon([&, hwnd] {
            // Queues a Tab and a reading of the focus in turn, so each reading sees the effect of
            // its own Tab. From OK the fourth Tab passes the end and reaches the field again,
            // skipping the label, which is no tab stop.
            for (int i = 0; i < 4; ++i) {
                Key(GetFocus(), Qt::Key_Tab);
                Soon([&] { forward.push_back(GetDlgCtrlID(GetFocus())); });
            }
            // Queued behind the four readings, so the backward pass starts when they are done.
            // `hwnd` is copied at each level because the enclosing callback is destroyed before
            // the inner one runs.
            Soon([&, hwnd] {
                // The forward pass left the focus on the field; going back to OK gives the second
                // pass a known start. Three steps then make a full circle.
                SetFocus(GetDlgItem(hwnd, IDOK));
                for (int i = 0; i < 3; ++i) {
                    Key(GetFocus(), Qt::Key_Backtab, Qt::ShiftModifier);
                    Soon([&] { backward.push_back(GetDlgCtrlID(GetFocus())); });
                }
                // Last pass: one Tab from OK enters the field, and its selection is read in a
                // further callback, after the key has arrived. "1000" selected whole gives 0 and
                // 4.
                Soon([&, hwnd] {
                    SetFocus(GetDlgItem(hwnd, IDOK));
                    Key(GetFocus(), Qt::Key_Tab);
                    Soon([&, hwnd] {
                        SendMessage(GetDlgItem(hwnd, IDC_FIELD), EM_GETSEL,
                                    reinterpret_cast<WPARAM>(&selStart),
                                    reinterpret_cast<LPARAM>(&selEnd));
                        EndDialog(hwnd, IDCANCEL);
                    });
                });
            });
        });
    };
    dlg.DoModal();
    // Keys are posted, so each Tab lands before the next Soon runs.
    EXPECT_EQ(forward, (std::vector<int>{IDC_FIELD, IDC_LABEL_OK, IDOK, IDC_FIELD}));
    EXPECT_EQ(backward, (std::vector<int>{IDC_LABEL_OK, IDC_FIELD, IDOK}));
    EXPECT_EQ(selStart, 0u) << "tabbing into the field selects its text";
    EXPECT_EQ(selEnd, 4u);
}

// A busy main thread takes keys in batches: what is typed after a Tab goes
// to the field the Tab moved to, though the Tab is handled from the message
// queue and the typing by Qt.
TEST(DialogFromTemplate, KeysTypedAfterATabGoWhereTheTabMovedTheFocus) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg dlg(&t);
    std::string typed;
    int focus = 0;
    dlg.onInit = [&](CTestDlg& d) {
        const HWND hwnd = d.m_hWnd;
        Soon([&, hwnd] {
            SetFocus(GetDlgItem(hwnd, IDOK));
            // One batch: the Tab and the digits, before the loop runs again.
            Key(GetFocus(), Qt::Key_Tab);
            Key(GetFocus(), Qt::Key_4);
            Key(GetFocus(), Qt::Key_8);
            Soon([&, hwnd] {
                focus = GetDlgCtrlID(GetFocus());
                typed = GetWindowTextString(GetDlgItem(hwnd, IDC_FIELD));
                EndDialog(hwnd, IDCANCEL);
            });
        });
    };
    dlg.DoModal();
    EXPECT_EQ(focus, IDC_FIELD);
    EXPECT_EQ(typed, "48") << "the Tab selected the field's text, the digits replaced it";
}

// A dialog that counts its timer's messages.
struct CTickingDlg : CTestDlg {
    using CTestDlg::CTestDlg;
    afx_msg void OnTimer(UINT_PTR id) {
        // Counted before the callback, so onTick sees a number that includes the current message.
        ++ticks;
        if (onTick) {
            onTick(id);
        }
    }
    int ticks = 0;
    std::function<void(UINT_PTR)> onTick;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTickingDlg, CTestDlg)
ON_WM_TIMER()
END_MESSAGE_MAP()

// A modal dialog over another: the owner is disabled until it closes and
// its timer messages keep arriving meanwhile.
TEST(ModalLoops, InnerDialogDisablesItsOwnerWhoseTimerGoesOn) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CTickingDlg outer(&t);
    // These flags start opposite to the expected values, so callbacks that never ran would fail
    // the test.
    bool ownerEnabledDuring = true;
    bool ownerWidgetEnabledDuring = true;
    bool ownerEnabledAfter = false;
    int ticksWhileInnerOpen = 0;
    INT_PTR innerResult = 0;
    outer.onInit = [&](CTestDlg& d) {
        // Timer 1 fires about every 2 ms and keeps running while the inner dialog is open.
        d.SetTimer(1, 2);
        Soon([&] {
            CTickingDlg inner(&t, &outer);
            int startTicks = 0;
            inner.onInit = [&](CTestDlg& i) {
                ownerEnabledDuring = outer.IsWindowEnabled() != FALSE;
                ownerWidgetEnabledDuring = WidgetOf(outer.m_hWnd).isEnabled();
                // The owner may have ticked already, so its count is taken here and just the ticks
                // from now on are compared.
                startTicks = outer.ticks;
                i.SetTimer(7, 2);
            };
            inner.onTick = [&](UINT_PTR) {
                // Ends after five more ticks of the owner. The limit on the inner dialog's own
                // ticks stops a broken build from hanging: the test then fails on the count below
                // 5.
                if (outer.ticks - startTicks >= 5 || inner.ticks > 5000) {
                    ticksWhileInnerOpen = outer.ticks - startTicks;
                    inner.EndDialog(IDOK);
                }
            };
            // Blocks inside the outer dialog's callback; its nested loop dispatches the timers of
            // both dialogs.
            innerResult = inner.DoModal();
            ownerEnabledAfter = outer.IsWindowEnabled() != FALSE;
            outer.EndDialog(IDCANCEL);
        });
    };
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    EXPECT_EQ(innerResult, IDOK);
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_FALSE(ownerWidgetEnabledDuring);
    EXPECT_TRUE(ownerEnabledAfter);
    EXPECT_GE(ticksWhileInnerOpen, 5);
}

TEST(ModalLoops, DoModalFailsWithoutATemplate) {
    // No dialog template is registered under this number, so DoModal has to return -1 without
    // running a loop.
    CDialog missing(4242u);
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST(ModalLoops, DisabledOwnerGetsNoCloseFromItsCloseBox) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg outer(&t);
    INT_PTR innerResult = 0;
    outer.onInit = [&](CTestDlg& d) {
        Soon([&] {
            CTestDlg inner(&t, &outer);
            inner.onInit = [&](CTestDlg& i) {
                const HWND innerHwnd = i.m_hWnd;
                Soon([&, innerHwnd] {
                    WidgetOf(outer.m_hWnd).close();  // ignored: the owner is disabled
                    // Deferred once more, so that whatever the close request posted is handled
                    // while the inner dialog is still open.
                    Soon([innerHwnd] { EndDialog(innerHwnd, IDOK); });
                });
            };
            innerResult = inner.DoModal();
            // 4 is a result that closing cannot give: had the close box worked, the outer dialog
            // would have ended with IDCANCEL.
            Soon([&] { outer.EndDialog(4); });
        });
        (void)d;
    };
    EXPECT_EQ(outer.DoModal(), 4);
    EXPECT_EQ(innerResult, IDOK);
}

}  // namespace
