/*
 * Owns every window object in one process-wide table and reaches it by handle. Creation fills an
 * object completely before adding it; destruction sends the last messages while the handle still
 * works and only then takes the object out. The table's mutex is held for the map operation alone,
 * never while a window procedure or backend runs, so those may call back into these functions.
 */
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/win/Messages.h"
#include "platform/win/ThreadCheck.h"
#include "platform/win/internal/ThreadQueue.h"
#include "platform/win/internal/WindowObject.h"
#include "platform/win/internal/WindowTable.h"

namespace win {

namespace {

struct Table {
    // Guards the map and the next handle, not the contents of the window objects.
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::unique_ptr<WindowObject>> windows;
    // Handles step by 4 from a base far above any small integer, so a window
    // handle is never 0 and never equal to a control id or a socket.
    std::uintptr_t next = 0x10000;
};

Table& TheTable() {
    static Table table;
    return table;
}

std::uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<std::uintptr_t>(hwnd);
}

}  // namespace

HWND WindowTable::Add(std::unique_ptr<WindowObject> window) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const std::uintptr_t key = table.next;
    // The counter only goes up (0x10000, 0x10004, 0x10008), so a removed window's handle is not
    // given out again.
    table.next += 4;
    HWND hwnd = reinterpret_cast<HWND>(key);
    // Set before the object enters the table, so no lookup finds a window without its handle.
    window->handle = hwnd;
    table.windows.emplace(key, std::move(window));
    return hwnd;
}

std::unique_ptr<WindowObject> WindowTable::Remove(HWND hwnd) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto it = table.windows.find(Key(hwnd));
    if (it == table.windows.end()) {
        return nullptr;
    }
    // Ownership moves to the caller before the erase, so the object's destructor does not run
    // under the table's lock.
    std::unique_ptr<WindowObject> window = std::move(it->second);
    table.windows.erase(it);
    return window;
}

// The raw pointer outlives the lock but not the window: it dangles once the object is removed and
// freed, so keep the handle and look it up again.
WindowObject* WindowTable::Find(HWND hwnd) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto it = table.windows.find(Key(hwnd));
    return it == table.windows.end() ? nullptr : it->second.get();
}

// Returns a shared reference taken under the lock, so the queue stays alive for the caller even if
// the window goes meanwhile.
std::shared_ptr<ThreadQueue> WindowTable::QueueOf(HWND hwnd) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto it = table.windows.find(Key(hwnd));
    return it == table.windows.end() ? nullptr : it->second->queue;
}

WindowObject* FindWindowObject(HWND hwnd) {
    // A window being destroyed is still found: its WM_DESTROY handler uses it.
    return WindowTable::Find(hwnd);
}

void NotifySurfaceChanged(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window != nullptr) {
        window->surface.Touch();
        if (window->backend != nullptr) {
            window->backend->SurfaceChanged();
        }
    }
}

HWND CreateMessageWindow(WindowProcedure* procedure) {
    VELUNOR_ASSERT_MAIN_THREAD();
    auto window = std::make_unique<WindowObject>();
    window->procedure = procedure;
    window->messageOnly = true;
    window->queue = ThreadQueue::Current();
    return WindowTable::Add(std::move(window));
}

HWND CreateWindowObject(const WindowCreateParams& params) {
    VELUNOR_ASSERT_MAIN_THREAD();
    WindowObject* parent = nullptr;
    if (params.parent != nullptr) {
        parent = FindWindowObject(params.parent);
        // A parent handle that is given but unknown fails here, before anything is created; a null
        // parent makes a top-level window.
        if (parent == nullptr) {
            return nullptr;
        }
    }
    auto window = std::make_unique<WindowObject>();
    window->procedure = params.procedure;
    window->parent = params.parent;
    window->id = params.id;
    window->className = params.className;
    window->text = params.text;
    window->style = params.style;
    window->exStyle = params.exStyle;
    window->rect = params.rect;
    // The surface takes the size of the rectangle, not its position: left 10, right 110, top 20,
    // bottom 60 gives 100 by 40.
    window->surface.Resize(params.rect.right - params.rect.left,
                           params.rect.bottom - params.rect.top);
    window->queue = ThreadQueue::Current();
    HWND hwnd = WindowTable::Add(std::move(window));
    // The pointer found earlier still holds: the table stores its objects through unique_ptr, so
    // adding an entry does not move them.
    if (parent != nullptr) {
        parent->children.push_back(hwnd);
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    VELUNOR_ASSERT_MAIN_THREAD();
    WindowObject* window = FindWindowObject(hwnd);
    // The flag stops recursion: a WM_DESTROY handler that destroys its own window again gets
    // FALSE.
    if (window == nullptr || window->destroying) {
        return FALSE;
    }
    window->destroying = true;
    if (window->procedure != nullptr) {
        window->procedure->WindowProc(hwnd, WM_DESTROY, 0, 0);
    }
    // Children go after their parent has seen WM_DESTROY, last created first.
    std::vector<HWND> children = window->children;
    // Walks a copy, because each child erases itself from the parent's list as it is destroyed.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        DestroyWindow(*it);
    }
    if (window->procedure != nullptr) {
        window->procedure->WindowProc(hwnd, WM_NCDESTROY, 0, 0);
    }
    // Comes after both messages, so timers that their handlers set are removed too.
    window->queue->KillTimersOf(hwnd);
    // A top-level window has a null parent, which is never in the table, so this step is skipped
    // for it.
    if (WindowObject* parent = FindWindowObject(window->parent)) {
        std::erase(parent->children, hwnd);
    }
    // Removed first, so the backend's handler no longer finds the handle; the local pointer keeps
    // the object alive until that call returns.
    std::unique_ptr<WindowObject> gone = WindowTable::Remove(hwnd);
    if (gone && gone->backend != nullptr) {
        gone->backend->WindowDestroyed();
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return FindWindowObject(hwnd) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    return window == nullptr ? nullptr : window->parent;
}

HWND GetDlgItem(HWND parent, int id) {
    WindowObject* window = FindWindowObject(parent);
    if (window == nullptr) {
        return nullptr;
    }
    // Searches direct children only, in creation order, so the first one wins when ids repeat.
    for (HWND child : window->children) {
        WindowObject* c = FindWindowObject(child);
        if (c != nullptr && c->id == id) {
            return child;
        }
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    WindowObject* window = FindWindowObject(hwnd);
    // 0 stands for an unknown handle as well as for a window created without an id.
    return window == nullptr ? 0 : window->id;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr || rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{0, 0, window->surface.Width(), window->surface.Height()};
    return TRUE;
}

}  // namespace win
