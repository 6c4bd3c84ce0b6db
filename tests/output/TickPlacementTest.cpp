// The phase rule on a real window timer: after a window of ticks that each
// packed a picture which waited too long, the timer's schedule moves earlier
// by what the rule asked for.

#include <gtest/gtest.h>

#include <chrono>

#include "output/FrameTick.h"
#include "output/TickPhase.h"
#include "output/TickPlacement.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Pump.h"
#include "platform/win/TimerPhase.h"
#include "platform/win/Window.h"
#include "platform/win/internal/ThreadQueue.h"

namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

constexpr win::UINT_PTR kTimer = 4;

class TimerWindow : public win::WindowProcedure {
public:
    TimerWindow() : hwnd(win::CreateMessageWindow(this)) {}
    ~TimerWindow() override { win::DestroyWindow(hwnd); }
    win::LRESULT WindowProc(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) override {
        timers += message == win::WM_TIMER ? 1 : 0;
        return 0;
    }
    win::HWND hwnd;
    int timers = 0;
};

TEST(TickPlacement, AWindowOfLongWaitsMovesTheTimerEarlier) {
    TimerWindow w;
    // A long period, so that one expiry stands for every tick below and the
    // next one stays far off.
    ASSERT_NE(win::SetTimer(w.hwnd, kTimer, 2000, nullptr), 0u);
    velunor::CTickPhase phase(2000ms);
    velunor::FrameTickMemory memory;
    EXPECT_EQ(velunor::PlaceTicks(phase, memory, w.hwnd, kTimer), 0ns) << "no expiry yet";
    ASSERT_TRUE(win::AdvanceTimer(w.hwnd, kTimer, 1990ms));
    ASSERT_TRUE(win::PumpUntil([&] { return w.timers >= 1; }, 5s));
    const auto expiry = win::LastTimerExpiry(w.hwnd, kTimer);
    ASSERT_TRUE(expiry);
    const auto next = win::ThreadQueue::Current()->NextTimerDue();

    // Pictures that each arrived about 3 ms before the tick's point, the
    // later ones a microsecond later each.
    const Nanos tick = expiry->time_since_epoch();
    const Nanos wait = 3ms;
    Nanos moved = 0ns;
    for (std::size_t i = 0; i < velunor::CTickPhase::kWindowPictures; ++i) {
        memory.picture = 100 + i;
        memory.pictureTimeNs = (tick - wait).count() + static_cast<std::int64_t>(i) * 1000;
        moved = velunor::PlaceTicks(phase, memory, w.hwnd, kTimer);
        if (i + 1 < velunor::CTickPhase::kWindowPictures) {
            ASSERT_EQ(moved, 0ns) << i;
        }
    }
    // The smallest wait was the last picture's.
    const Nanos smallest = wait - Nanos((velunor::CTickPhase::kWindowPictures - 1) * 1000);
    EXPECT_EQ(moved, smallest - velunor::CTickPhase::kMargin);
    EXPECT_EQ(win::ThreadQueue::Current()->NextTimerDue(), next - moved);
    EXPECT_TRUE(win::KillTimer(w.hwnd, kTimer));
}

}  // namespace
