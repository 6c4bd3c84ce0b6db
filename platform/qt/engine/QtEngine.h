#pragma once
// The event engine on Qt's event loop. Qt-free header: the Qt objects live in
// the implementation.
//
// Threads: made, used and destroyed on the thread that owns the Qt
// application object (the main thread); Wake() from any thread.

#include <memory>

#include "platform/win/EventEngine.h"

namespace qtplat {

class QtEngine final : public win::EventEngine {
public:
    // Needs a Qt application object (QCoreApplication or a subclass).
    QtEngine();
    ~QtEngine() override;
    QtEngine(const QtEngine&) = delete;
    QtEngine& operator=(const QtEngine&) = delete;

    WatchId AddWatch(int fd, Watch direction, Callback callback) override;
    void EnableWatch(WatchId id, bool enabled) override;
    void RemoveWatch(WatchId id) override;
    void Process(Clock::time_point deadline) override;
    void Wake() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// For the programs: the program writes no message of its own but its
// documented lines; Qt's debug, information and warning messages (a missing
// XDG_RUNTIME_DIR, say) are not the operator's concern and are dropped from
// now on. Critical and fatal ones still reach stderr.
void KeepOnlySeriousQtMessages();

// For programs and tests without widgets: makes a QCoreApplication when
// none exists, and a QtEngine installed as the process's engine for the
// scope's life. The application it makes runs on our own epoll dispatcher
// (EpollDispatcher.h) unless Qt's is asked for (the benchmarks compare the
// two); an application that exists already keeps the one it has.
class CoreEngineScope {
public:
    enum class Dispatcher { Own, Qt };
    explicit CoreEngineScope(Dispatcher dispatcher = Dispatcher::Own);
    ~CoreEngineScope();
    CoreEngineScope(const CoreEngineScope&) = delete;
    CoreEngineScope& operator=(const CoreEngineScope&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qtplat
