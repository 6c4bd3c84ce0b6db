/*
 * Tests the order in which AfxRunApp drives an application object and the exit code it returns.
 * CSequenceApp logs its two overrides and, depending on its flag, either runs a modal main window
 * and returns FALSE or returns TRUE so that the message loop runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/MessageLoop.h"
#include "tests/afx/AfxTestSupport.h"

using namespace afx;
using namespace win;
using afxtest::CTestDlg;
using afxtest::Soon;

namespace {

// An application that runs a main window as the program's start-up does,
// or returns TRUE and leaves the work to the message loop.
class CSequenceApp : public CWinApp {
public:
    explicit CSequenceApp(bool loop) : loop_(loop) {}

    BOOL InitInstance() override {
        log.push_back("init");
        if (loop_) {
            // The quit message is queued before the loop starts, so the loop ends at once with
            // code 3.
            PostQuitMessage(3);
            return TRUE;
        }
        const DialogTemplate t = afxtest::FieldTemplate();
        CTestDlg main(&t);
        main.exchangeField = false;
        m_pMainWnd = &main;
        main.onInit = [&](CTestDlg& d) {
            mainWhileOpen = m_pMainWnd == &d;
            // Posted, so that EndDialog is called from the modal loop, once initialisation is
            // over.
            Soon([&] { d.EndDialog(IDOK); });
        };
        main.DoModal();
        mainAfterClose = m_pMainWnd;
        return FALSE;
    }
    int ExitInstance() override {
        log.push_back("exit");
        // The added 40 shows that this override's result becomes the exit code: 0 + 40 without the
        // loop, 3 + 40 after quitting with 3.
        return CWinApp::ExitInstance() + 40;
    }

    std::vector<std::string> log;
    bool mainWhileOpen = false;
    // Starts non-null, so a null afterwards must have been read from m_pMainWnd.
    CWnd* mainAfterClose = reinterpret_cast<CWnd*>(1);

private:
    bool loop_;
};

TEST(Application, FalseFromInitInstanceGoesStraightToExitInstance) {
    CSequenceApp app(false);
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxRunApp(), 40);
    EXPECT_EQ(app.log, (std::vector<std::string>{"init", "exit"}));
    EXPECT_TRUE(app.mainWhileOpen);
    EXPECT_EQ(app.mainAfterClose, nullptr) << "cleared when the main window was destroyed";
}

TEST(Application, TrueFromInitInstanceRunsTheLoopUntilQuit) {
    CSequenceApp app(true);
    EXPECT_EQ(AfxRunApp(), 43);
    EXPECT_EQ(app.log, (std::vector<std::string>{"init", "exit"}));
}

TEST(Application, NameIsTheExecutableWithoutExtension) {
    CWinApp unnamed;
    EXPECT_STREQ(unnamed.m_pszAppName, "test_afx");
    EXPECT_STREQ(AfxGetAppName(), "test_afx");
    CWinApp named("Other");
    EXPECT_STREQ(AfxGetAppName(), "Other");
}

TEST(Application, NoApplicationObject) {
    // The applications of the other tests are locals, already destroyed by now.
    EXPECT_EQ(AfxRunApp(), -1);
}

}  // namespace
