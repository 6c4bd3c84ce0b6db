// The settings dialog: what it shows at start, and which entries start the
// program on which port and which are refused with the message.

#include <gtest/gtest.h>

#include <string>

#include "app/PortDlg.h"
#include "app/RelayApp.h"
#include "platform/win/Controls.h"
#include "platform/win/Dialog.h"
#include "platform/win/Focus.h"
#include "platform/win/MessageBox.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/WindowState.h"
#include "platform/win/WindowText.h"
#include "res/Resource.h"
#include "tests/app/AppTestSupport.h"

namespace {

using namespace apptest;
using velunor::CPortDlg;
using velunor::IDC_PORT;

// The members are built in order and destroyed in reverse, so env is there before app and outlasts
// it.
class SettingsDialog : public ::testing::Test {
protected:
    ProgramEnvironment env{{.camera = false}};
    velunor::CRelayApp app;  // the caption of the message box
};

TEST_F(SettingsDialog, OpensWith1000AndTheFocusOnTheStartButton) {
    CPortDlg dlg;
    std::string field;
    std::string title;
    win::HWND focus = nullptr;
    win::HWND start = nullptr;
    // Set up before DoModal, which returns only when the dialog ends. The callback copies what it
    // sees while the windows exist, and the checks come afterwards.
    WhenDialog("設定", [&](win::HWND d) {
        field = win::GetWindowTextString(win::GetDlgItem(d, IDC_PORT));
        title = win::GetWindowTextString(d);
        focus = win::GetFocus();
        start = win::GetDlgItem(d, win::IDOK);
        // Ends the dialog; without it DoModal would go on waiting for input.
        Key(d, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), win::IDCANCEL);
    EXPECT_EQ(field, "1000");
    EXPECT_EQ(title, "設定");
    // If the button were missing and nothing had the focus, both handles would be null and the
    // next comparison would pass.
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(focus, start);
    EXPECT_EQ(dlg.m_nPort, 1000u);
}

// The key goes to whatever has the focus at start, so this checks that Enter works without a visit
// to the port field.
TEST_F(SettingsDialog, EnterAtOnceStartsOnPort1000) {
    CPortDlg dlg;
    WhenDialog("設定", [](win::HWND) { Key(win::GetFocus(), Qt::Key_Return); });
    EXPECT_EQ(dlg.DoModal(), win::IDOK);
    EXPECT_EQ(dlg.m_nPort, 1000u);
}

// What the operator types into the port field, then Enter.
struct Entry {
    // Becomes part of the test's name, so it may hold only letters and digits and must differ from
    // row to row.
    const char* name;
    const char* text;
    bool accepted;
    win::UINT port;  // when accepted
};

// 65536 and 131072 have only zeros in their low 16 bits and are refused like 0. Size alone is no
// ground for refusal: 65537, whose low 16 bits are 1, and 70000 are taken and kept whole. Eleven
// nines do not fit 32 bits and end at the largest value, 4294967295.
const Entry kEntries[] = {
    {"BlanksAround", " 8000 ", true, 8000},
    {"TabsAround", "\t8000\t", true, 8000},
    {"PlusSign", "+8000", true, 8000},
    {"Zero", "0", false, 0},
    {"ZeroWithSignAndBlanks", " +00 ", false, 0},
    {"LowBitsZero65536", "65536", false, 0},
    {"LowBitsZero131072", "131072", false, 0},
    {"LastPort", "65535", true, 65535},
    {"OneAboveLowBitsZero", "65537", true, 65537},
    {"AboveTheLastPort", "70000", true, 70000},
    {"ElevenNinesSaturate", "99999999999", true, 4294967295u},
    {"Empty", "", false, 0},
    {"OnlyBlanks", "   ", false, 0},
    {"MinusSign", "-5", false, 0},
    {"DigitsThenLetter", "12a", false, 0},
    {"Hexadecimal", "0x50", false, 0},
    {"LonePlus", "+", false, 0},
    {"TwoNumbers", "80 80", false, 0},
};

class PortEntry : public SettingsDialog, public ::testing::WithParamInterface<Entry> {};

// An accepted entry ends the dialog on Enter. A refused one brings up the message box and leaves
// the dialog open, so the Esc sent later is what ends it; the result tells the two apart.
TEST_P(PortEntry, IsTakenOrRefusedWithTheMessage) {
    const Entry& entry = GetParam();
    int boxes = 0;
    win::MessageBoxInfo box;
    bool openAfterBox = false;
    win::HWND focusAfterBox = nullptr;
    win::HWND field = nullptr;
    // No entry is 99 characters long, so a selection query that never ran cannot look like a right
    // answer.
    win::DWORD selStart = 99;
    win::DWORD selEnd = 99;

    // The box is modal and would wait for an operator, so the hook notes its contents and presses
    // OK. The command is posted rather than sent, to be handled after the hook has returned.
    win::SetMessageBoxHook([&](win::HWND b) {
        ++boxes;
        win::GetMessageBoxInfo(b, &box);
        win::PostMessage(b, win::WM_COMMAND, win::IDOK, 0);
    });
    CPortDlg dlg;
    WhenDialog("設定", [&](win::HWND d) {
        field = win::GetDlgItem(d, IDC_PORT);
        win::SetWindowText(field, entry.text);
        Key(win::GetFocus(), Qt::Key_Return);
        // Runs once the Enter and, for a refused entry, its message box are done.
        Later(50ms, [&, d] {
            openAfterBox = win::IsWindow(d) != win::FALSE && win::IsWindowVisible(d) != win::FALSE;
            focusAfterBox = win::GetFocus();
            win::SendMessage(field, win::EM_GETSEL, reinterpret_cast<win::WPARAM>(&selStart),
                             reinterpret_cast<win::LPARAM>(&selEnd));
            Key(d, Qt::Key_Escape);
        });
    });
    const auto result = dlg.DoModal();
    // The hook and the delayed step refer to this function's locals, so neither may outlive it.
    // After an accepted entry the delayed step can still be pending here, as the dialog may close
    // before its 50 ms are up.
    win::SetMessageBoxHook({});
    CancelPending();

    if (entry.accepted) {
        EXPECT_EQ(result, win::IDOK);
        EXPECT_EQ(dlg.m_nPort, entry.port);
        EXPECT_EQ(boxes, 0);
        return;
    }
    EXPECT_EQ(result, win::IDCANCEL) << "the dialog stayed open until Esc";
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(box.text, "正の整数を入力してください。");
    EXPECT_EQ(box.caption, "test_app") << "the application name: the executable's";
    // The type packs icon and buttons into one number; each mask picks out one part.
    EXPECT_EQ(box.type & win::MB_ICONMASK, win::MB_ICONEXCLAMATION);
    EXPECT_EQ(box.type & win::MB_TYPEMASK, win::MB_OK);
    EXPECT_TRUE(openAfterBox);
    EXPECT_EQ(focusAfterBox, field) << "the focus goes back to the port field";
    EXPECT_EQ(selStart, 0u);
    // The entries are plain ASCII, so bytes equal characters: "80 80" must be selected from 0 to
    // 5, and the empty entry from 0 to 0.
    EXPECT_EQ(selEnd, static_cast<win::DWORD>(std::string(entry.text).size()))
        << "with its whole text selected";
    // The refused value must not stay behind in the member, which still holds its initial 1000.
    EXPECT_EQ(dlg.m_nPort, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Entries, PortEntry, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<Entry>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
