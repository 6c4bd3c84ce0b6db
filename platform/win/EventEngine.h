#pragma once
// The event engine under the message queue: the one place where the main
// thread waits. platform/qt implements it on Qt's event loop; the queue, the
// socket layer and the widgets use only this interface.
//
// Threads: every call but Wake() is made on the main thread (the one that
// runs the engine and the message loop). Wake() may be called from any
// thread.

#include <chrono>
#include <functional>

namespace win {

class EventEngine {
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void()>;
    using WatchId = int;

    enum class Watch { Read, Write };

    virtual ~EventEngine() = default;

    // Calls `callback` on the main thread whenever `fd` is ready for the
    // given direction and the watch is enabled. New watches start enabled.
    virtual WatchId AddWatch(int fd, Watch direction, Callback callback) = 0;
    virtual void EnableWatch(WatchId id, bool enabled) = 0;
    // After RemoveWatch returns, the callback is never called again.
    virtual void RemoveWatch(WatchId id) = 0;

    // Runs the native events that are ready. When none is, waits until one
    // arrives, Wake() is called or `deadline` passes; a deadline at or before
    // now does not wait, Clock::time_point::max() waits without limit.
    virtual void Process(Clock::time_point deadline) = 0;

    // Makes a Process() that is waiting, or the next one, return. Any thread.
    virtual void Wake() = 0;
};

// The engine of the process. Installed once by whoever owns it (the
// application's start-up, a test's main) before any window or socket exists.
void InstallEngine(EventEngine* engine);
EventEngine* Engine();

}  // namespace win
