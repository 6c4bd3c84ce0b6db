#pragma once
// The layer's own record of a window. For the platform layer only (drawing,
// widgets, the class library); the program uses handles.
//
// Threads: a window object is read and written only on the main thread.
// The handle table itself is guarded by a mutex so that PostMessage from any
// thread can find the owner's queue.

#include <memory>
#include <string>
#include <vector>

#include "platform/win/Window.h"
#include "platform/win/internal/Surface.h"
#include "platform/win/internal/WindowManagerData.h"

namespace win {

class ThreadQueue;

// Implemented by whatever shows a window (the Qt widgets). Told of changes
// that the window's display must follow.
class WindowBackend {
public:
    virtual void SurfaceChanged() = 0;
    // The window object is about to be freed; the backend must forget it.
    virtual void WindowDestroyed() = 0;
    // Something the display shows changed (text, enabled, visible, focus,
    // selection, icon). Backends that show none of it keep the default.
    virtual void StateChanged(WindowChange) {}

    virtual ~WindowBackend() = default;
};

struct WindowObject {
    HWND handle = nullptr;
    WindowProcedure* procedure = nullptr;
    HWND parent = nullptr;
    std::vector<HWND> children;  // in creation order (template order)
    int id = 0;
    std::string className;
    std::string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};
    bool messageOnly = false;
    bool destroying = false;
    Surface surface;  // the client area, sized from rect
    WindowBackend* backend = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    void* extra = nullptr;  // for the class library's own bookkeeping
    WindowManagerData wm;   // dialogs, icons, menus, focus, selection
};

// The window object behind a handle, or null when the handle names no
// window. Call on the main thread only.
WindowObject* FindWindowObject(HWND hwnd);

// Tells the window's backend, if any, that its surface changed.
void NotifySurfaceChanged(HWND hwnd);

}  // namespace win
