/*
 * Runs the message loop by turns: DispatchReady empties the queue, then WaitForMessage blocks
 * until there is more to do or the deadline comes. Both entry points turn their time span into one
 * fixed deadline at the start, so slow handlers do not stretch the total.
 */
#include "platform/win/Pump.h"

#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"

namespace win {

namespace {

// Dispatches ready messages until none is left or WM_QUIT comes; false on
// WM_QUIT (put back in the queue).
bool DispatchReady(const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point deadline) {
    MSG msg;
    // The tests run before PeekMessage, so a message is never removed and then left undispatched
    // once the condition holds or time is up.
    while ((!done || !done()) && std::chrono::steady_clock::now() < deadline &&
           PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        DispatchMessage(&msg);
    }
    return true;
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        if (!DispatchReady(done, deadline)) {
            // The handler just before WM_QUIT may have met the condition, so it is asked once
            // more.
            return done();
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        WaitForMessage(deadline);
    }
}

void PumpFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!DispatchReady(nullptr, deadline)) {
            return;
        }
        WaitForMessage(deadline);
    }
}

}  // namespace win
