#pragma once
// The process's handle table of windows. Internal to platform/win.
//
// Threads: `mutex` guards the map. A window object is created, changed and
// freed on the main thread; other threads only look up its queue.

#include <memory>

#include "platform/win/internal/WindowObject.h"

namespace win {

class WindowTable {
public:
    // Adds the object and gives it a fresh handle (never 0, never reused).
    static HWND Add(std::unique_ptr<WindowObject> window);
    // Removes and returns the object; null for an unknown handle.
    static std::unique_ptr<WindowObject> Remove(HWND hwnd);
    static WindowObject* Find(HWND hwnd);
    static std::shared_ptr<ThreadQueue> QueueOf(HWND hwnd);
};

}  // namespace win
