/*
 * Moves messages from a thread's queue to window procedures, and sleeps in the event engine when
 * there are none. PostMessage puts a message in the queue, GetMessage or PeekMessage takes it out,
 * and DispatchMessage hands it to SendMessage, which calls the window's procedure directly.
 * WaitForMessage is the one place that blocks for GetMessage; it only looks at the queue and
 * leaves the taking to its caller.
 */
#include "platform/win/MessageLoop.h"

#include <algorithm>
#include <thread>

#include "platform/win/EventEngine.h"
#include "platform/win/Messages.h"
#include "platform/win/ThreadCheck.h"
#include "platform/win/internal/ThreadQueue.h"
#include "platform/win/internal/WindowObject.h"
#include "platform/win/internal/WindowTable.h"

namespace win {

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Holding a shared_ptr keeps the queue alive through Post, even if its other owners let go
    // meanwhile.
    std::shared_ptr<ThreadQueue> queue =
        hwnd == nullptr ? ThreadQueue::Current() : WindowTable::QueueOf(hwnd);
    if (!queue) {
        return FALSE;
    }
    queue->Post(MSG{hwnd, message, wParam, lParam});
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr || window->procedure == nullptr) {
        return 0;
    }
    return window->procedure->WindowProc(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    ThreadQueue::Current()->PostQuit(exitCode);
}

bool WaitForMessage(std::chrono::steady_clock::time_point deadline) {
    ThreadQueue& queue = *ThreadQueue::Current();
    EventEngine* engine = Engine();
    for (;;) {
        // Take(false) leaves the message in place for the caller's own Take.
        if (queue.Take(false)) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // With a deadline 100 ms away and a timer due in 30, the wait ends after 30 and the loop
        // looks at the queue again.
        const auto wakeAt = std::min(deadline, queue.NextTimerDue());
        if (engine == nullptr) {
            // No engine (a program that never installed one): only timers
            // and other threads' posts can make a message.
            std::this_thread::sleep_until(std::min(wakeAt, now + std::chrono::milliseconds(1)));
            // The sleep is cut to 1 ms at most, since nothing here wakes it when another thread
            // posts.
            continue;
        }
        engine->Process(wakeAt);
    }
}

BOOL GetMessage(MSG* msg, HWND, UINT, UINT) {
    ThreadQueue& queue = *ThreadQueue::Current();
    for (;;) {
        if (auto next = queue.Take(true)) {
            *msg = *next;
            // WM_QUIT is copied to *msg too, so the caller can read its parameters after the loop
            // ends.
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        WaitForMessage(std::chrono::steady_clock::time_point::max());
    }
}

BOOL PeekMessage(MSG* msg, HWND, UINT, UINT, UINT removeFlag) {
    ThreadQueue& queue = *ThreadQueue::Current();
    const bool remove = (removeFlag & PM_REMOVE) != 0;
    auto next = queue.Take(remove);
    if (!next) {
        if (EventEngine* engine = Engine()) {
            // Reached only when the queue gave nothing. The deadline lies far in the past, so this
            // asks for no waiting; the second Take picks up whatever the events posted.
            engine->Process(std::chrono::steady_clock::time_point::min());
        }
        next = queue.Take(remove);
    }
    if (!next) {
        return FALSE;
    }
    *msg = *next;
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) {
        return 0;
    }
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC callback) {
    VELUNOR_ASSERT_MAIN_THREAD();
    if (callback != nullptr) {
        return 0;  // callbacks are not offered
    }
    // A null hwnd passes: it asks for a timer that belongs to no window.
    if (hwnd != nullptr && FindWindowObject(hwnd) == nullptr) {
        return 0;
    }
    return ThreadQueue::Current()->SetTimer(hwnd, id, elapseMs);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    VELUNOR_ASSERT_MAIN_THREAD();
    return ThreadQueue::Current()->KillTimer(hwnd, id) ? TRUE : FALSE;
}

}  // namespace win
