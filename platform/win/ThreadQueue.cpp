/*
 * Merges posted messages, a pending quit and due timers into one stream per thread, which Take
 * hands out in that order. The mutex covers the posted messages and the quit code, so other
 * threads may post; the timer list is used without it and belongs to the owning thread. Timers are
 * not queued as messages: Take makes a WM_TIMER when it finds one due.
 */
#include "platform/win/internal/ThreadQueue.h"

#include <algorithm>

#include "platform/win/EventEngine.h"
#include "platform/win/Messages.h"

namespace win {

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
    thread_local std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    return queue;
}

void ThreadQueue::Post(const MSG& msg) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(msg);
    }
    // Waking comes after the lock is released, so the woken thread does not run straight into a
    // held mutex. Without an engine the message simply stays queued.
    if (EventEngine* engine = Engine()) {
        engine->Wake();
    }
}

void ThreadQueue::PostQuit(int exitCode) {
    {
        std::lock_guard lock(mutex_);
        // There is one slot, so a second quit before the first is taken replaces its exit code.
        quit_ = exitCode;
    }
    if (EventEngine* engine = Engine()) {
        engine->Wake();
    }
}

bool ThreadQueue::HasPostedMessages() {
    std::lock_guard lock(mutex_);
    return !posted_.empty();
}

std::optional<MSG> ThreadQueue::Take(bool remove) {
    {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) {
            MSG msg = posted_.front();
            if (remove) {
                posted_.pop_front();
            }
            return msg;
        }
        // Reached only with no posted message left, so everything posted before the quit is still
        // delivered.
        if (quit_) {
            MSG msg{nullptr, WM_QUIT, static_cast<WPARAM>(*quit_), 0};
            if (remove) {
                quit_.reset();
            }
            return msg;
        }
    }
    const auto now = Clock::now();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // Picks the timer that has been due longest; on a tie the one earlier in the list wins.
        if (it->due <= now && (due == timers_.end() || it->due < due->due)) {
            due = it;
        }
    }
    if (due == timers_.end()) {
        return std::nullopt;
    }
    MSG msg{due->hwnd, WM_TIMER, due->id, 0};
    if (remove) {
        // Next point of the schedule that lies after now.
        const auto behind = (now - due->due) / due->period;
        // Missed ticks merge into one message without shifting the schedule: with a period of 10
        // ms, due at 100 and now 125, behind is 2 and the next due time is 130.
        due->due += due->period * (behind + 1);
    }
    return msg;
}

UINT_PTR ThreadQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    // Windows raises periods below 10 ms to 10 ms; this layer keeps them (at
    // least 1 ms), so a 6 ms timer really ticks every 6 ms.
    const auto period = std::chrono::milliseconds(std::max<UINT>(elapseMs, 1));
    const auto due = Clock::now() + period;
    // Setting an existing timer again restarts it from now with the new period instead of adding a
    // second one.
    if (Timer* t = FindTimer(hwnd, id)) {
        t->period = period;
        t->due = due;
        return id == 0 ? 1 : id;
    }
    timers_.push_back(Timer{hwnd, id, period, due});
    return id == 0 ? 1 : id;
}

bool ThreadQueue::AdvanceTimer(HWND hwnd, UINT_PTR id, Clock::duration by) {
    Timer* t = FindTimer(hwnd, id);
    // A step of a whole period or more is refused: a 6 ms timer can move by 5 ms but not by 6.
    if (t == nullptr || by < Clock::duration::zero() || by >= t->period) {
        return false;
    }
    t->due -= by;
    return true;
}

ThreadQueue::Timer* ThreadQueue::FindTimer(HWND hwnd, UINT_PTR id) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // The pointer is good only until the timer list next changes.
    return it == timers_.end() ? nullptr : &*it;
}

bool ThreadQueue::KillTimer(HWND hwnd, UINT_PTR id) {
    return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

void ThreadQueue::KillTimersOf(HWND hwnd) {
    std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

ThreadQueue::Clock::time_point ThreadQueue::NextTimerDue() const {
    // With no timers the result stays at the maximum, meaning that no timer limits the wait.
    auto next = Clock::time_point::max();
    for (const Timer& t : timers_) {
        next = std::min(next, t.due);
    }
    return next;
}

}  // namespace win
