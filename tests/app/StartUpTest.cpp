// The whole program's run from the application object: the settings dialog
// first, then the main window on the confirmed port, the end when it
// closes; or the end at once when the settings dialog is dismissed.

#include <gtest/gtest.h>

#include <QWidget>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "app/RelayApp.h"
#include "app/RelayDlg.h"
#include "platform/afx/CWinApp.h"
#include "platform/com/Runtime.h"
#include "platform/win/Dialog.h"
#include "platform/win/Focus.h"
#include "platform/win/Pump.h"
#include "platform/win/WindowText.h"
#include "res/Resource.h"
#include "tests/app/AppTestSupport.h"
#include "tests/kit/FreePort.h"
#include "tests/kit/LoopbackViewer.h"

namespace {

using namespace apptest;

class StartUp : public ::testing::Test {
protected:
    // The application object initialises COM itself.
    ProgramEnvironment env{{.com = false}};
    velunor::CRelayApp app;
};

TEST_F(StartUp, EscInTheSettingsDialogEndsWithoutAMainWindow) {
    bool mainWindowOpened = false;
    WhenDialog("設定", [&](win::HWND d) {
        Key(d, Qt::Key_Escape);
        // Runs only if a loop still runs after the settings dialog: a main
        // window's.
        Later(300ms, [&] {
            mainWindowOpened = true;
            if (win::HWND open = win::GetActiveModalDialog(); open != nullptr) {
                win::EndDialog(open, win::IDCANCEL);
            }
        });
    });
    EXPECT_EQ(afx::AfxRunApp(), 0);
    CancelPending();
    EXPECT_FALSE(mainWindowOpened);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(com::IsInitializedOnThisThread()) << "COM is uninitialised at the end";
}

TEST_F(StartUp, TheConfirmedPortRunsTheMainWindowUntilItCloses) {
    const std::uint16_t port = testkit::FindFreePort();
    std::vector<std::string> dialogs;
    bool comDuringRun = false;
    unsigned mainPort = 0;
    bool isMainWindow = false;
    bool joined = false;
    WhenDialog("設定", [&](win::HWND settings) {
        dialogs.push_back(win::GetWindowTextString(settings));
        // As the operator: Tab into the field, type the port, Enter.
        Key(win::GetFocus(), Qt::Key_Tab);
        Later(10ms, [&] {
            QTest::keyClicks(WidgetOf(win::GetFocus()), QString::number(port));
            Key(win::GetFocus(), Qt::Key_Return);
            WhenDialog("Velunor", [&](win::HWND main) {
                dialogs.push_back(win::GetWindowTextString(main));
                comDuringRun = com::IsInitializedOnThisThread();
                auto* dlg = dynamic_cast<velunor::CRelayDlg*>(afx::AfxGetMainWnd());
                isMainWindow = dlg != nullptr && dlg->m_hWnd == main;
                mainPort = dlg != nullptr ? dlg->m_nPort : 0;
                testkit::LoopbackViewer viewer;
                joined = viewer.Join(port);
                Key(main, Qt::Key_Escape);
                // Would run only if something opened after the main window.
                Later(300ms, [&] {
                    if (win::HWND open = win::GetActiveModalDialog(); open != nullptr) {
                        dialogs.push_back(win::GetWindowTextString(open));
                        win::EndDialog(open, win::IDCANCEL);
                    }
                });
            });
        });
    });
    EXPECT_EQ(afx::AfxRunApp(), 0);
    CancelPending();
    EXPECT_EQ(dialogs, (std::vector<std::string>{"設定", "Velunor"}))
        << "the settings dialog does not come back";
    EXPECT_TRUE(comDuringRun);
    EXPECT_TRUE(isMainWindow) << "the main window is the application's main window";
    EXPECT_EQ(mainPort, port);
    EXPECT_TRUE(joined) << "the relay runs on the typed port";
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(com::IsInitializedOnThisThread());
}

}  // namespace
