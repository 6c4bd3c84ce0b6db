// Console control events: SIGINT, SIGHUP and SIGTERM reach the program's
// handler on the main thread, from its message loop, and the signals get
// their default action back when the last handler goes.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <vector>

#include "platform/win/ConsoleControl.h"
#include "platform/win/Pump.h"

namespace {

using namespace std::chrono_literals;

std::vector<win::DWORD> g_seen;
bool g_inLoop = false;

win::BOOL Recording(win::DWORD ctrlType) {
    g_seen.push_back(ctrlType);
    return win::TRUE;
}

// Asked after Recording (added later): declines, so Recording decides.
win::BOOL Declining(win::DWORD) {
    g_inLoop = true;
    return win::FALSE;
}

bool HasDefaultAction(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(ConsoleControl, SignalsArriveAsEventsInTheLoop) {
    g_seen.clear();
    g_inLoop = false;
    ASSERT_TRUE(win::SetConsoleCtrlHandler(Recording, win::TRUE));
    ASSERT_TRUE(win::SetConsoleCtrlHandler(Declining, win::TRUE));
    raise(SIGTERM);
    raise(SIGINT);
    raise(SIGHUP);
    EXPECT_TRUE(g_seen.empty()) << "nothing runs in the signal's own context";
    win::PumpUntil([] { return g_seen.size() == 3; }, 2s);
    EXPECT_TRUE(g_inLoop) << "the last handler added is asked first";
    EXPECT_EQ(g_seen, (std::vector<win::DWORD>{win::CTRL_SHUTDOWN_EVENT, win::CTRL_C_EVENT,
                                               win::CTRL_CLOSE_EVENT}));

    EXPECT_TRUE(win::SetConsoleCtrlHandler(Declining, win::FALSE));
    EXPECT_FALSE(HasDefaultAction(SIGTERM)) << "one handler is left";
    EXPECT_TRUE(win::SetConsoleCtrlHandler(Recording, win::FALSE));
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        EXPECT_TRUE(HasDefaultAction(signal)) << signal;
    }
    EXPECT_FALSE(win::SetConsoleCtrlHandler(Recording, win::FALSE)) << "not installed";
    EXPECT_FALSE(win::SetConsoleCtrlHandler(nullptr, win::TRUE));
}

TEST(ConsoleControl, NoHandlerTakingTheEventEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            win::SetConsoleCtrlHandler(Declining, win::TRUE);
            raise(SIGTERM);
            win::PumpFor(1s);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
