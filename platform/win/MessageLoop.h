#pragma once
// Posting, sending, getting and dispatching window messages, and window
// timers, with the rules of the Windows message queue:
//
// - PostMessage appends to the main thread's queue (from any thread);
//   messages come out in posting order.
// - WM_TIMER is made only when no posted message waits, and at most one per
//   timer is ever pending; a killed timer is never delivered again.
// - GetMessage waits in the event engine while nothing is ready, so socket
//   notifiers and widgets run in that wait.
//
// Threads: every call here is made on the main thread (the one that runs
// the loop), except PostMessage, which any thread may call. SetTimer and
// KillTimer check it (VELUNOR_ASSERT_MAIN_THREAD, ThreadCheck.h).

#include <chrono>

#include "platform/win/Types.h"

namespace win {

// Appends the message to the queue of the main thread. hwnd null posts
// to the calling thread's queue. FALSE when hwnd names no window.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure directly. Only on the window's own thread;
// 0 for an unknown handle.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread. Returns 0 for WM_QUIT,
// 1 otherwise. The window and range filters are accepted and ignored: every
// caller here reads the whole queue.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Like GetMessage without waiting (native events that are ready are run
// first). PM_REMOVE takes the message out of the queue.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlag);
// Calls the procedure of msg->hwnd; a message for a window that is gone,
// or a thread message, is dropped (result 0).
LRESULT DispatchMessage(const MSG* msg);
// Waits until a message is ready or the deadline passes; true when one is.
bool WaitForMessage(std::chrono::steady_clock::time_point deadline);

// Window timers, on the main thread. The callback must be null: every
// expiry arrives as WM_TIMER with the id in wParam.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC callback);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace win
