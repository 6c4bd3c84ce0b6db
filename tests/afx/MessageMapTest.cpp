/*
 * Sends messages to a window whose derived and base classes both have message maps, and checks
 * which handlers ran and what the sender got back. The handlers and the overridden DefWindowProc
 * append to one shared log, so its order shows the route taken. The derived map is searched before
 * the base map, unhandled commands go on to the application object, and what nobody takes ends in
 * DefWindowProc. The log is cleared after the window is created, so that messages from its
 * creation do not count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/Pump.h"
#include "tests/afx/AfxTestSupport.h"

using namespace afx;
using namespace win;

namespace {

std::vector<std::string> g_log;

class CLogApp : public CWinApp {
public:
    afx_msg void OnHelpCommand() { g_log.push_back("app help"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CLogApp, CWinApp)
ON_COMMAND(ID_HELP, &CLogApp::OnHelpCommand)
END_MESSAGE_MAP()

class CBaseWnd : public CWnd {
public:
    void Create() { CreateEx(0, "test", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0); }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        g_log.push_back("def " + std::to_string(message));
        // The added 1000 marks a result that came from here: an unmapped message returns 0 + 1000.
        // A void handler that calls Default() still yields 0, because its entry drops this value.
        return CWnd::DefWindowProc(message, wParam, lParam) + 1000;
    }

protected:
    afx_msg void OnTimer(UINT_PTR) { g_log.push_back("base timer"); }
    afx_msg void OnPaint() {
        g_log.push_back("base paint");
        // Passes the message being handled on to DefWindowProc, which logs "def 15" after "base
        // paint".
        Default();
    }
    afx_msg void OnCommandFive() { g_log.push_back("base five"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
ON_WM_TIMER()
ON_WM_PAINT()
ON_COMMAND(5, &CBaseWnd::OnCommandFive)
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
protected:
    afx_msg void OnTimer(UINT_PTR id) {
        g_log.push_back("derived timer");
        // Timer 2 goes on to the default handling and timer 1 stops here, so one handler serves
        // both cases.
        if (id == 2) {
            Default();
        }
    }
    // An invented handle value that is merely compared, to show that a handler's return value
    // becomes the message result.
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(std::uintptr_t{0x40}); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
ON_WM_TIMER()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

struct RouteCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    std::vector<std::string> log;
    LRESULT result;
};

// The logged numbers are message values: WM_PAINT is 15, WM_COMMAND 273, WM_TIMER 275 and WM_USER
// + 100 is 1124. MAKELONG(5, 1) carries command 5 with notification code 1, which ON_COMMAND does
// not match because it takes code 0.
const RouteCase kRoutes[] = {
    {"DerivedEntryConsumes", WM_TIMER, 1, {"derived timer"}, 0},
    {"DefaultReachesDefWindowProc", WM_TIMER, 2, {"derived timer", "def 275"}, 0},
    {"BaseEntryWhenDerivedHasNone", WM_PAINT, 0, {"base paint", "def 15"}, 0},
    {"HandlerResultIsTheMessageResult", WM_QUERYDRAGICON, 0, {}, 0x40},
    {"UnmappedGoesToDefWindowProc", WM_USER + 100, 0, {"def 1124"}, 1000},
    {"CommandInTheBaseMap", WM_COMMAND, 5, {"base five"}, 0},
    {"UnhandledCommandGoesToTheApplication", WM_COMMAND, ID_HELP, {"app help"}, 0},
    {"CommandNobodyHandles", WM_COMMAND, 4242, {"def 273"}, 1000},
    {"CommandWithAnotherCode", WM_COMMAND, MAKELONG(5, 1), {"def 273"}, 1000},
};

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, MessagesTakeTheirRoute) {
    // The application object must exist while the message is sent, since it is the last stop for
    // unhandled commands.
    CLogApp app;
    CDerivedWnd wnd;
    wnd.Create();
    ASSERT_NE(wnd.m_hWnd, nullptr);
    g_log.clear();
    const LRESULT result = wnd.SendMessage(GetParam().message, GetParam().wParam, 0);
    EXPECT_EQ(g_log, GetParam().log);
    EXPECT_EQ(result, GetParam().result);
    wnd.DestroyWindow();
    EXPECT_EQ(wnd.m_hWnd, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Maps, Routing, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<RouteCase>& p) {
                             return std::string(p.param.name);
                         });

// Posted messages reach the same route through the loop.
TEST(Routing, PostedSocketStyleMessagesReachDefWindowProcInOrder) {
    CDerivedWnd wnd;
    wnd.Create();
    g_log.clear();
    wnd.PostMessage(WM_USER + 100, 1, 0);
    wnd.PostMessage(WM_USER + 101, 2, 0);
    // Posted messages wait in the queue until a loop runs. The pump ends at the second entry, or
    // after two seconds if one never arrives.
    EXPECT_TRUE(win::PumpUntil([] { return g_log.size() >= 2; }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(g_log, (std::vector<std::string>{"def 1124", "def 1125"}));
}

}  // namespace
