// Moving a window timer's schedule (TimerPhase.h): the next expiry comes
// earlier by the step asked for, and the schedule goes on from there with
// its period.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Pump.h"
#include "platform/win/TimerPhase.h"
#include "platform/win/Window.h"
#include "platform/win/internal/ThreadQueue.h"

using namespace std::chrono_literals;
using namespace win;

namespace {

class TimerWindow : public WindowProcedure {
public:
    TimerWindow() : hwnd(CreateMessageWindow(this)) {}
    ~TimerWindow() override { DestroyWindow(hwnd); }
    LRESULT WindowProc(HWND, UINT message, WPARAM, LPARAM) override {
        timers += message == WM_TIMER ? 1 : 0;
        return 0;
    }
    HWND hwnd;
    int timers = 0;
};

ThreadQueue::Clock::time_point NextDue() {
    return ThreadQueue::Current()->NextTimerDue();
}

// A 10 s timer moved 9.99 s earlier expires within the test's time, and the
// next expiry is one period after the moved one.
TEST(TimerPhase, TheNextExpiryComesEarlierByTheStepAndThePeriodStays) {
    TimerWindow w;
    ASSERT_NE(SetTimer(w.hwnd, 3, 10000, nullptr), 0u);
    const auto due = NextDue();
    ASSERT_TRUE(AdvanceTimer(w.hwnd, 3, 9990ms));
    const auto moved = due - 9990ms;
    EXPECT_EQ(NextDue(), moved);

    ASSERT_TRUE(PumpUntil([&] { return w.timers >= 1; }, 5s));
    EXPECT_EQ(w.timers, 1);
    EXPECT_EQ(NextDue(), moved + 10s);
    EXPECT_TRUE(KillTimer(w.hwnd, 3));
}

TEST(TimerPhase, AnUnknownTimerOrAStepOfAPeriodIsRefusedAndMovesNothing) {
    TimerWindow w;
    EXPECT_FALSE(AdvanceTimer(w.hwnd, 5, 1ms)) << "not set";
    ASSERT_NE(SetTimer(w.hwnd, 5, 1000, nullptr), 0u);
    const auto due = NextDue();
    EXPECT_FALSE(AdvanceTimer(w.hwnd, 6, 1ms)) << "another id";
    EXPECT_FALSE(AdvanceTimer(w.hwnd, 5, 1000ms)) << "a whole period";
    EXPECT_FALSE(AdvanceTimer(w.hwnd, 5, -1ms)) << "later";
    EXPECT_EQ(NextDue(), due);
    EXPECT_TRUE(AdvanceTimer(w.hwnd, 5, 0ms));
    EXPECT_EQ(NextDue(), due);
    EXPECT_TRUE(KillTimer(w.hwnd, 5));
    EXPECT_FALSE(AdvanceTimer(w.hwnd, 5, 1ms)) << "killed";
}

// Moved to a point already past, the expiry is due at once, and the
// schedule goes on from that point.
TEST(TimerPhase, AnExpiryMovedBeforeNowIsDueAtOnce) {
    TimerWindow w;
    ASSERT_NE(SetTimer(w.hwnd, 7, 200, nullptr), 0u);
    const auto due = NextDue();
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(AdvanceTimer(w.hwnd, 7, 199ms));
    MSG msg{};
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(NextDue(), due - 199ms + 200ms);
    EXPECT_TRUE(KillTimer(w.hwnd, 7));
}

}  // namespace
