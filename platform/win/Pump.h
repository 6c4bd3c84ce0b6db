#pragma once
// Running the main thread's message loop for a bounded time, for tests,
// benchmarks and tools that drive windows without a modal loop of their own.
//
// Threads: the main thread.

#include <chrono>
#include <functional>

namespace win {

// Gets and dispatches messages (timers included) until `done` returns true
// or `limit` has passed. Returns whether `done` held. A WM_QUIT that arrives
// meanwhile is put back for the caller's own loop and ends the pumping.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Gets and dispatches messages for the given time.
void PumpFor(std::chrono::milliseconds duration);

}  // namespace win
