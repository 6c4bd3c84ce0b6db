#pragma once
// One thread's message queue: the posted messages, in posting order, the
// window timers and the quit request.
//
// Threads: Post() may be called from any thread; everything else only on the
// thread whose queue it is, which is the main thread (only it runs a loop).
// `mutex_` guards `posted_` and `quit_`; the timers are the main thread's
// alone.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win/Types.h"

namespace win {

class ThreadQueue {
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread's queue, made on first use.
    static std::shared_ptr<ThreadQueue> Current();

    void Post(const MSG& msg);  // any thread
    void PostQuit(int exitCode);

    // Takes the next message by the queue's rules: posted messages first, in
    // order; then WM_QUIT if one was asked for; then a WM_TIMER for the timer
    // that is due longest. Returns nothing when no message is ready.
    std::optional<MSG> Take(bool remove);
    bool HasPostedMessages();

    // Window timers. A timer runs on an absolute schedule: its n-th expiry is
    // due at start + n * period, so a late tick does not delay the next one.
    // A timer that falls behind by whole periods skips them (one WM_TIMER at
    // most is ever pending per timer).
    UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
    bool KillTimer(HWND hwnd, UINT_PTR id);
    // Moves the timer's next expiry earlier by `by` (0 <= by < period); the
    // schedule goes on from there with the same period. False for an
    // unknown timer or a step out of that range (nothing changes then).
    bool AdvanceTimer(HWND hwnd, UINT_PTR id, Clock::duration by);
    void KillTimersOf(HWND hwnd);
    // When the next timer falls due (Clock::time_point::max() with none).
    Clock::time_point NextTimerDue() const;

private:
    struct Timer {
        HWND hwnd;
        UINT_PTR id;
        Clock::duration period;
        Clock::time_point due;
    };

    Timer* FindTimer(HWND hwnd, UINT_PTR id);

    std::mutex mutex_;
    std::deque<MSG> posted_;
    std::optional<int> quit_;
    std::vector<Timer> timers_;
};

}  // namespace win
