// The phase rule on a real window timer: after a window of ticks that each
// packed a picture which had waited too long, the timer's schedule moves
// earlier by what the rule asked for; a timer that is not set moves nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "output/FrameTick.h"
#include "output/TickPhase.h"
#include "output/TickPlacement.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Window.h"
#include "platform/win/internal/ThreadQueue.h"

namespace {

using namespace std::chrono_literals;
using velunor::CTickPhase;
using Nanos = std::chrono::nanoseconds;

constexpr win::UINT_PTR kTimer = 4;

class TimerWindow : public win::WindowProcedure {
public:
    TimerWindow() : hwnd(win::CreateMessageWindow(this)) {}
    ~TimerWindow() override { win::DestroyWindow(hwnd); }
    win::LRESULT WindowProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM) override { return 0; }
    win::HWND hwnd;
};

// A window of ticks, each of which packed a picture stored about 3 ms
// before it (the later ones a microsecond later each); what PlaceTicks
// returned for the last.
Nanos FeedAWindow(CTickPhase& phase, win::HWND window, win::UINT_PTR timer) {
    velunor::FrameTickMemory memory;
    const std::int64_t packedAt = 5'000'000'000;
    Nanos moved = 0ns;
    for (std::size_t i = 0; i < CTickPhase::kWindowPictures; ++i) {
        memory.picture = 100 + i;
        memory.packedTimeNs = packedAt;
        memory.pictureTimeNs = packedAt - 3'000'000 + static_cast<std::int64_t>(i) * 1000;
        moved = velunor::PlaceTicks(phase, memory, window, timer);
        if (i + 1 < CTickPhase::kWindowPictures) {
            EXPECT_EQ(moved, 0ns) << i;
        }
    }
    return moved;
}

TEST(TickPlacement, AWindowOfLongWaitsMovesTheTimerEarlier) {
    TimerWindow w;
    ASSERT_NE(win::SetTimer(w.hwnd, kTimer, 2000, nullptr), 0u);  // far off: it stays pending
    const auto next = win::ThreadQueue::Current()->NextTimerDue();
    CTickPhase phase(6ms);
    const Nanos moved = FeedAWindow(phase, w.hwnd, kTimer);
    // The smallest wait was the last picture's.
    const Nanos smallest = 3ms - Nanos((CTickPhase::kWindowPictures - 1) * 1000);
    EXPECT_EQ(moved, smallest - CTickPhase::kMargin);
    EXPECT_EQ(win::ThreadQueue::Current()->NextTimerDue(), next - moved);
    EXPECT_TRUE(win::KillTimer(w.hwnd, kTimer));
}

TEST(TickPlacement, ATimerThatIsNotSetIsNotMoved) {
    TimerWindow w;
    CTickPhase phase(6ms);
    EXPECT_EQ(FeedAWindow(phase, w.hwnd, kTimer), 0ns);
}

}  // namespace
