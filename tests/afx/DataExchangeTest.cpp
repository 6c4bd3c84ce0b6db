/*
 * Tests how a dialog's number field is read, written and refused. The parameterised cases check
 * ParseUnsignedText alone; the later tests open a real modal dialog and drive it with callbacks
 * posted through Soon. Where a message box is expected, a BoxWatch must be alive first: its hook
 * records what the box shows and answers it, since nobody is there to press the button.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win/Controls.h"
#include "platform/win/Pump.h"
#include "tests/afx/AfxTestSupport.h"

using namespace afx;
using namespace win;
using afxtest::CTestDlg;
using afxtest::IDC_FIELD;
using afxtest::Soon;

namespace {

struct ReadCase {
    const char* name;
    std::string text;
    std::optional<UINT> expected;  // nothing: invalid
};

// The last three rows pin the limit of 31 characters. "123" and 28 blanks fill it exactly, so
// "garbage!!" is not seen; 31 ones fill it too, hide the "x" and saturate; after 30 blanks the "x"
// is character 31, is read, and makes the text invalid.
const ReadCase kReadCases[] = {
    {"plain", "1000", 1000u},
    {"blanks around", " 8000 ", 8000u},
    {"plus sign", "+8000", 8000u},
    {"zero", "0", 0u},
    {"zeros", "000", 0u},
    {"above 16 bits", "70000", 70000u},
    {"largest", "4294967295", 4294967295u},
    {"eleven nines saturate", "99999999999", 4294967295u},
    {"tabs and blanks", " \t7\t ", 7u},
    {"empty", "", std::nullopt},
    {"only blanks", "  \t ", std::nullopt},
    {"minus", "-5", std::nullopt},
    {"minus after blanks", "  -5", std::nullopt},
    {"minus zero", "-0", std::nullopt},
    {"trailing letter", "12a", std::nullopt},
    {"hexadecimal", "0x50", std::nullopt},
    {"lone plus", "+", std::nullopt},
    {"plus zero", "+0", std::nullopt},
    {"inner blank", "80 00", std::nullopt},
    {"blank after plus", "+ 5", std::nullopt},
    {"line feed", "5\n", std::nullopt},
    {"full-width digits", "８０００", std::nullopt},
    // Only the first 31 characters count: what follows them is never read.
    {"forty characters, digits and blanks first",
     std::string("123") + std::string(28, ' ') + "garbage!!", 123u},
    {"digits cut at 31", std::string(31, '1') + "x", 4294967295u},
    {"letter at 31", std::string(30, ' ') + "x" + "5", std::nullopt},
};

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, ReadAsTheExchangeReads) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(ParseUnsignedText(c.text), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(PortField, ReadingRules, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& p) {
                             // Test names may hold only letters, digits and underscores, so
                             // "blanks around" becomes "blanks_around". Two case names that differ
                             // only in punctuation would collide.
                             std::string name;
                             for (char ch : std::string(p.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// What a message box showed, read by the box hook, which then answers it.
struct SeenBox {
    // The starting values are the opposite of what the tests expect for the count, the owner and
    // the OK button, so a hook that never ran cannot pass.
    int count = 0;
    MessageBoxInfo info;
    bool ownerEnabled = true;
    bool hasOk = false;
    bool hasCancel = false;
    HICON icon = nullptr;
};

// Watches message boxes for as long as it lives. The hook captures `this`, so the destructor has
// to remove it, or a later box would write into a dead object.
class BoxWatch {
public:
    BoxWatch() {
        SetMessageBoxHook([this](HWND box) {
            ++seen.count;
            GetMessageBoxInfo(box, &seen.info);
            seen.ownerEnabled = IsWindowEnabled(seen.info.owner) != FALSE;
            seen.hasOk = GetDlgItem(box, IDOK) != nullptr;
            seen.hasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
            seen.icon = reinterpret_cast<HICON>(
                SendMessage(GetDlgItem(box, IDC_MESSAGEBOX_ICON), STM_GETICON, 0, 0));
            // Posted rather than sent, so the box is answered from its message loop after the hook
            // has returned.
            PostMessage(box, WM_COMMAND, IDOK, 0);
        });
    }
    ~BoxWatch() { SetMessageBoxHook({}); }
    SeenBox seen;
};

class TestApp : public CWinApp {};

TEST(DataExchange, DialogInitialisationWritesTheNumberIntoTheField) {
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg dlg(&t);
    std::string shown;
    // Runs after the base OnInitDialog, so the exchange has already put m_nPort, 1000, into the
    // field.
    dlg.onInit = [&](CTestDlg& d) {
        shown = GetWindowTextString(GetDlgItem(d.m_hWnd, IDC_FIELD));
        d.EndDialog(IDCANCEL);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(shown, "1000");
}

// The failure path: the message, then the focus back on the field with all
// of it selected, the dialog still open; then a valid entry ends it.
TEST(DataExchange, InvalidTextShowsTheMessageAndKeepsTheDialogOpen) {
    TestApp app;
    BoxWatch watch;
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg dlg(&t);
    int focusAfter = 0;
    // 99 is neither of the expected ends, 0 and 3, so an EM_GETSEL that wrote nothing would show.
    DWORD selStart = 99;
    DWORD selEnd = 99;
    bool openAfterFailure = false;
    dlg.onInit = [&](CTestDlg& d) {
        HWND field = GetDlgItem(d.m_hWnd, IDC_FIELD);
        SetWindowText(field, "12a");
        // `field` is copied because it is a local of onInit, which has returned by the time this
        // runs.
        Soon([&, field] {
            // Sent, so it returns only after the exchange has failed and the hook has answered the
            // box; what is read below is the state after the failure.
            d.SendMessage(WM_COMMAND, IDOK, 0);  // the start button
            // Let the display settle (the box's window going, ours coming
            // back): the field must keep its selection through that.
            win::PumpFor(std::chrono::milliseconds(50));
            focusAfter = GetDlgCtrlID(GetFocus());
            SendMessage(field, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                        reinterpret_cast<LPARAM>(&selEnd));
            openAfterFailure = IsWindow(d.m_hWnd) && IsWindowVisible(d.m_hWnd);
            // The second attempt must succeed: it ends the dialog with IDOK and 8000, and the box
            // count stays at 1.
            SetWindowText(field, " 8000 ");
            d.SendMessage(WM_COMMAND, IDOK, 0);
        });
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);

    ASSERT_EQ(watch.seen.count, 1);
    EXPECT_EQ(watch.seen.info.text, "正の整数を入力してください。");
    EXPECT_EQ(watch.seen.info.caption, std::string(AfxGetAppName()));
    EXPECT_EQ(watch.seen.info.caption, "test_afx");
    EXPECT_EQ(watch.seen.info.type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_EQ(watch.seen.info.type & MB_TYPEMASK, MB_OK);
    EXPECT_EQ(watch.seen.icon, LoadIcon(nullptr, IDI_WARNING));
    EXPECT_TRUE(watch.seen.hasOk);
    EXPECT_FALSE(watch.seen.hasCancel);
    EXPECT_FALSE(watch.seen.ownerEnabled) << "the dialog is disabled while the box is up";

    EXPECT_TRUE(openAfterFailure);
    EXPECT_EQ(focusAfter, IDC_FIELD);
    EXPECT_EQ(selStart, 0u);
    EXPECT_EQ(selEnd, 3u);
    EXPECT_EQ(dlg.m_nPort, 8000u);
}

TEST(DataExchange, FailedExchangeLeavesTheFieldValueAlone) {
    BoxWatch watch;
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg dlg(&t);
    // Starts as TRUE so that the FALSE checked below has to come from UpdateData.
    BOOL result = TRUE;
    dlg.onInit = [&](CTestDlg& d) {
        SetWindowText(GetDlgItem(d.m_hWnd, IDC_FIELD), "-5");
        // The exchange is called directly here, without the OK command. "-5" is refused, so
        // m_nPort must keep its initial 1000 although the field shows something else.
        Soon([&] {
            result = d.UpdateData(TRUE);
            d.EndDialog(IDCANCEL);
        });
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(dlg.m_nPort, 1000u);
    EXPECT_EQ(watch.seen.count, 1);
}

// The box is owned by the application's main window when there is one.
TEST(DataExchange, MessageBoxIsOwnedByTheMainWindow) {
    TestApp app;
    BoxWatch watch;
    const DialogTemplate t = afxtest::FieldTemplate();
    CTestDlg main(&t);
    // Set before DoModal, while the dialog has no window yet; the box looks for its owner later,
    // when it opens.
    app.m_pMainWnd = &main;
    main.exchangeField = false;
    HWND mainHwnd = nullptr;
    main.onInit = [&](CTestDlg& d) {
        // Saved now because m_hWnd is cleared once the dialog has closed, before the comparison is
        // made.
        mainHwnd = d.m_hWnd;
        Soon([&] {
            AfxMessageBox("x");
            d.EndDialog(IDOK);
        });
    };
    EXPECT_EQ(main.DoModal(), IDOK);
    EXPECT_EQ(watch.seen.info.owner, mainHwnd);
    EXPECT_EQ(watch.seen.info.caption, "test_afx");
    EXPECT_EQ(app.m_pMainWnd, nullptr) << "cleared when the main window was destroyed";
}

}  // namespace
