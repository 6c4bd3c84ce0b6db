#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Pump.h"
#include "platform/win/Window.h"

using namespace std::chrono_literals;
using namespace win;

namespace {

struct Recorded {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
};

// Owns its window: the destructor destroys it while `seen` still exists, so messages sent during
// destruction can still be recorded. The window is created with this object's address, so the
// object has to stay where it is.
class RecordingWindow : public WindowProcedure {
public:
    RecordingWindow() : hwnd(CreateMessageWindow(this)) {}
    ~RecordingWindow() { DestroyWindow(hwnd); }

    LRESULT WindowProc(HWND h, UINT message, WPARAM wParam, LPARAM) override {
        seen.push_back({h, message, wParam});
        // Not zero, so that a result shows whether this procedure ran: SendMessage must hand back
        // 7, a dispatch for a destroyed window 0.
        return 7;
    }
    size_t Count(UINT message) const {
        size_t n = 0;
        for (const auto& r : seen)
            n += r.message == message ? 1 : 0;
        return n;
    }

    HWND hwnd;
    std::vector<Recorded> seen;
};

// Takes every message that is ready now, without waiting.
std::vector<MSG> DrainReady() {
    std::vector<MSG> out;
    MSG msg;
    // The null window and the 0, 0 range filter nothing out. PM_REMOVE is what lets the loop end,
    // as a message left in the queue would be found again.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        out.push_back(msg);
    return out;
}

TEST(MessageQueue, PostedMessagesComeOutInPostingOrder) {
    RecordingWindow w;
    for (WPARAM i = 0; i < 50; ++i)
        ASSERT_TRUE(PostMessage(w.hwnd, WM_USER + 1, i, 0));
    for (const MSG& m : DrainReady())
        DispatchMessage(&m);
    ASSERT_EQ(w.seen.size(), 50u);
    for (WPARAM i = 0; i < 50; ++i)
        EXPECT_EQ(w.seen[i].wParam, i);
}

TEST(MessageQueue, SendMessageCallsTheProcedureDirectly) {
    RecordingWindow w;
    EXPECT_EQ(SendMessage(w.hwnd, WM_USER, 3, 0), 7);
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].hwnd, w.hwnd);
}

TEST(MessageQueue, MessageForADestroyedWindowIsDroppedAndHandlesAreNotReused) {
    auto* first = new RecordingWindow;
    HWND stale = first->hwnd;
    PostMessage(stale, WM_USER, 1, 0);
    delete first;  // destroys the window with its message still queued
    EXPECT_FALSE(IsWindow(stale));
    EXPECT_FALSE(PostMessage(stale, WM_USER, 2, 0));
    RecordingWindow second;
    // With a reused handle, the message still queued for the old window could reach the new one.
    EXPECT_NE(second.hwnd, stale);
    for (const MSG& m : DrainReady())
        EXPECT_EQ(DispatchMessage(&m), 0);
    EXPECT_TRUE(second.seen.empty());
}

TEST(MessageQueue, PostFromAnotherThreadWakesAWaitingGetMessage) {
    RecordingWindow w;
    std::thread poster([&] {
        // Gives this thread time to be waiting in GetMessage. If the post comes first after all,
        // the message is simply found in the queue and the test still holds.
        std::this_thread::sleep_for(20ms);
        PostMessage(w.hwnd, WM_USER + 5, 42, 0);
    });
    MSG msg{};
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    poster.join();
    EXPECT_EQ(msg.message, WM_USER + 5);
    EXPECT_EQ(msg.wParam, 42u);
}

TEST(MessageQueue, QuitComesAfterThePostedMessages) {
    RecordingWindow w;
    PostMessage(w.hwnd, WM_USER, 0, 0);
    // Posted between the two messages, yet GetMessage returns false only at the third call, once
    // both are out. The 3 comes back as the wParam of WM_QUIT.
    PostQuitMessage(3);
    PostMessage(w.hwnd, WM_USER, 1, 0);
    MSG msg{};
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(Timers, TimerWaitsBehindPostedMessages) {
    RecordingWindow w;
    SetTimer(w.hwnd, 9, 1, nullptr);
    std::this_thread::sleep_for(5ms);  // the timer is due now
    PostMessage(w.hwnd, WM_USER, 0, 0);
    PostMessage(w.hwnd, WM_USER, 1, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<MSG> ready = DrainReady();
    // A point of the timer's 1 ms schedule that passes while the queue is
    // read brings one more timer message, rightly; it too comes behind the
    // posted ones. A read of d ms can see floor(d) + 1 points pass (the
    // schedule keeps its own grid: 0.2 ms can hold one), and a loaded or
    // emulated machine holds this thread up for several.
    const auto periodsWhileReading = (std::chrono::steady_clock::now() - start) / 1ms + 1;
    KillTimer(w.hwnd, 9);
    ASSERT_GE(ready.size(), 3u);
    EXPECT_LE(ready.size(), 3u + static_cast<std::size_t>(periodsWhileReading));
    EXPECT_EQ(ready[0].message, WM_USER);
    EXPECT_EQ(ready[1].message, WM_USER);
    for (std::size_t i = 2; i < ready.size(); ++i) {
        EXPECT_EQ(ready[i].message, WM_TIMER);
        EXPECT_EQ(ready[i].wParam, 9u);
    }
}

TEST(Timers, ABusyLoopGetsOneTimerMessageNotABacklog) {
    RecordingWindow w;
    constexpr auto kPeriod = 10ms;
    SetTimer(w.hwnd, 1, static_cast<UINT>(kPeriod.count()), nullptr);
    std::this_thread::sleep_for(30 * kPeriod);  // thirty periods pass unserved
    const auto start = std::chrono::steady_clock::now();
    std::vector<MSG> ready = DrainReady();
    // A period that ends while the queue is read (a loaded machine can hold
    // this thread up that long) brings one more message, rightly.
    const auto periodsWhileReading = (std::chrono::steady_clock::now() - start) / kPeriod;
    KillTimer(w.hwnd, 1);
    ASSERT_GE(ready.size(), 1u);
    EXPECT_LE(ready.size(), 1u + static_cast<std::size_t>(periodsWhileReading))
        << "the thirty periods that passed unserved give one message";
    for (const MSG& m : ready) {
        EXPECT_EQ(m.message, WM_TIMER);
    }
}

TEST(Timers, AKilledTimerIsNeverDeliveredAgain) {
    RecordingWindow w;
    SetTimer(w.hwnd, 0, 1, nullptr);
    std::this_thread::sleep_for(5ms);
    // The timer is already due here but its message has not been taken, so the kill must also
    // cancel that expiry. The second call finds no timer and returns false.
    EXPECT_TRUE(KillTimer(w.hwnd, 0));
    EXPECT_FALSE(KillTimer(w.hwnd, 0));
    PumpFor(20ms);
    EXPECT_EQ(w.Count(WM_TIMER), 0u);
}

TEST(Timers, DestroyingTheWindowKillsItsTimers) {
    auto* w = new RecordingWindow;
    HWND h = w->hwnd;
    SetTimer(h, 0, 1, nullptr);
    delete w;
    std::this_thread::sleep_for(5ms);
    for (const MSG& m : DrainReady())
        EXPECT_NE(m.hwnd, h);
}

TEST(Timers, GetMessageWaitsForTheNextExpiry) {
    RecordingWindow w;
    SetTimer(w.hwnd, 4, 6, nullptr);
    // Three expiries need about 18 ms; the 2 s is only the limit for giving up.
    EXPECT_TRUE(PumpUntil([&] { return w.Count(WM_TIMER) >= 3; }, 2s));
    KillTimer(w.hwnd, 4);
}

// Records when each WM_TIMER arrives.
class StampingWindow : public WindowProcedure {
public:
    StampingWindow() : hwnd(CreateMessageWindow(this)) {}
    ~StampingWindow() override { DestroyWindow(hwnd); }
    LRESULT WindowProc(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == WM_TIMER)
            stamps.push_back(std::chrono::steady_clock::now());
        return 0;
    }
    HWND hwnd;
    std::vector<std::chrono::steady_clock::time_point> stamps;
};

// The n-th expiry is due at start + n periods: when the loop is held for
// 1.5 periods, the late expiry is served at once and the next one is still
// due at its own time, half a period later, not a whole period after the
// late one. (The check is on the gap between the two, so that a thread
// woken late on a busy machine does not count against the schedule.)
TEST(Timers, ExpiriesKeepTheirAbsoluteScheduleWhenTheLoopIsHeld) {
    constexpr auto period = 100ms;
    StampingWindow w;
    const auto start = std::chrono::steady_clock::now();
    SetTimer(w.hwnd, 2, static_cast<UINT>(period.count()), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return w.stamps.size() >= 1; }, 2s));
    ASSERT_LT(w.stamps[0] - start, 2 * period) << "the first expiry came too late to test";
    // Held from the first expiry (due at 1 period) to 2.5 periods.
    std::this_thread::sleep_until(start + period + 3 * period / 2);
    ASSERT_TRUE(PumpUntil([&] { return w.stamps.size() >= 3; }, 2s));
    KillTimer(w.hwnd, 2);

    const auto late = w.stamps[1] - start;
    const auto next = w.stamps[2] - start;
    EXPECT_GE(late, 5 * period / 2) << "the second expiry waited for the loop";
    EXPECT_GE(next, 3 * period - 1ms) << "no expiry before its time";
    // Due at 3 periods, half a period after the late one was served (give or
    // take how late each wake-up came); a schedule moved to "late + period"
    // puts it a whole period or more after it.
    EXPECT_LT(next - late, 9 * period / 10) << "the next expiry kept the late one's delay";
}

TEST(Pump, GivesUpAtItsTimeLimit) {
    bool never = false;
    EXPECT_FALSE(PumpUntil([&] { return never; }, 30ms));
}

// Parent and child write to one shared log, told apart by the tag, so the order between the two
// windows can be checked. The log is not owned and has to outlive both windows.
class DestroyOrder : public WindowProcedure {
public:
    explicit DestroyOrder(std::vector<std::pair<int, UINT>>* log, int tag) : log_(log), tag_(tag) {}
    LRESULT WindowProc(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == WM_DESTROY || message == WM_NCDESTROY)
            log_->push_back({tag_, message});
        return 0;
    }

private:
    std::vector<std::pair<int, UINT>>* log_;
    int tag_;
};

TEST(Windows, DestroyWindowTellsTheParentFirstThenItsChildren) {
    std::vector<std::pair<int, UINT>> log;
    DestroyOrder parentProc(&log, 0), childProc(&log, 1);
    HWND parent =
        CreateWindowObject({"dialog", "", WS_POPUP, 0, {0, 0, 50, 50}, nullptr, 0, &parentProc});
    HWND child =
        CreateWindowObject({"static", "", WS_CHILD, 0, {1, 1, 11, 11}, parent, 1001, &childProc});
    EXPECT_EQ(GetDlgItem(parent, 1001), child);
    EXPECT_EQ(GetDlgItem(parent, 1002), nullptr);
    EXPECT_EQ(GetDlgCtrlID(child), 1001);
    RECT rc{};
    ASSERT_TRUE(GetClientRect(child, &rc));
    // The creation rectangle holds edges, not a size: 11 - 1 = 10. Client coordinates start at 0,
    // so right and bottom are the width and height.
    EXPECT_EQ(rc.right, 10);
    EXPECT_EQ(rc.bottom, 10);
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(DestroyWindow(parent));
    // WM_DESTROY goes from the parent down, WM_NCDESTROY from the child up, so the parent's last
    // message comes after its child has had both.
    std::vector<std::pair<int, UINT>> expected = {
        {0, WM_DESTROY}, {1, WM_DESTROY}, {1, WM_NCDESTROY}, {0, WM_NCDESTROY}};
    EXPECT_EQ(log, expected);
}

}  // namespace
