#include "platform/qt/engine/QtEngine.h"

#include <sys/timerfd.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <map>

namespace qtplat {

struct QtEngine::Impl {
    struct WatchEntry {
        std::unique_ptr<QSocketNotifier> notifier;
        Callback callback;
    };
    std::map<WatchId, WatchEntry> watches;
    WatchId nextId = 1;
    // Ends a waiting Process() at its deadline. A timerfd armed at the
    // absolute deadline wakes the loop within microseconds; Qt's own timers
    // count whole milliseconds, so they serve only where no timerfd can be
    // had. Neither runs any code of its own.
    int deadlineFd = -1;
    std::unique_ptr<QSocketNotifier> deadlineNotifier;
    QTimer deadlineTimer;
    QAbstractEventDispatcher* dispatcher = nullptr;

    void ArmDeadline(Clock::time_point deadline, Clock::time_point now) {
        if (deadlineFd >= 0) {
            // steady_clock is CLOCK_MONOTONIC.
            const auto since = deadline.time_since_epoch();
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
            itimerspec spec{};
            spec.it_value.tv_sec = static_cast<time_t>(secs.count());
            spec.it_value.tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) {
                spec.it_value.tv_nsec = 1;  // all zero would disarm
            }
            timerfd_settime(deadlineFd, TFD_TIMER_ABSTIME, &spec, nullptr);
            return;
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        deadlineTimer.start(static_cast<int>(std::min<long long>(ms, 1 << 30)));
    }

    void DisarmDeadline() {
        if (deadlineFd >= 0) {
            const itimerspec off{};
            timerfd_settime(deadlineFd, 0, &off, nullptr);
            return;
        }
        deadlineTimer.stop();
    }
};

QtEngine::QtEngine() : impl_(std::make_unique<Impl>()) {
    impl_->deadlineTimer.setSingleShot(true);
    impl_->deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->deadlineTimer, &QTimer::timeout, [] {});
    impl_->deadlineFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (impl_->deadlineFd >= 0) {
        impl_->deadlineNotifier =
            std::make_unique<QSocketNotifier>(impl_->deadlineFd, QSocketNotifier::Read);
        const int fd = impl_->deadlineFd;
        QObject::connect(impl_->deadlineNotifier.get(), &QSocketNotifier::activated, [fd] {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n = read(fd, &expirations, sizeof expirations);
        });
    }
    impl_->dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
}

QtEngine::~QtEngine() {
    impl_->deadlineNotifier.reset();
    if (impl_->deadlineFd >= 0) {
        close(impl_->deadlineFd);
    }
}

win::EventEngine::WatchId QtEngine::AddWatch(int fd, Watch direction, Callback callback) {
    const WatchId id = impl_->nextId++;
    auto notifier = std::make_unique<QSocketNotifier>(
        static_cast<qintptr>(fd),
        direction == Watch::Read ? QSocketNotifier::Read : QSocketNotifier::Write);
    Impl::WatchEntry& entry = impl_->watches[id];
    entry.callback = std::move(callback);
    Impl* impl = impl_.get();
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [impl, id] {
        auto it = impl->watches.find(id);
        if (it != impl->watches.end()) {
            // Copy: the callback may remove its own watch.
            Callback run = it->second.callback;
            run();
        }
    });
    entry.notifier = std::move(notifier);
    return id;
}

void QtEngine::EnableWatch(WatchId id, bool enabled) {
    auto it = impl_->watches.find(id);
    if (it != impl_->watches.end()) {
        it->second.notifier->setEnabled(enabled);
    }
}

void QtEngine::RemoveWatch(WatchId id) {
    auto it = impl_->watches.find(id);
    if (it == impl_->watches.end()) {
        return;
    }
    it->second.notifier->setEnabled(false);
    // The notifier may be the one whose signal is running right now: let Qt
    // delete it once control is back in the event loop.
    it->second.notifier.release()->deleteLater();
    impl_->watches.erase(it);
}

// Watches removed since the last turn were handed to deleteLater (one of
// them may have been running its own signal). processEvents outside a
// running exec() never delivers those deletions, and nothing here runs
// exec(): without this flush every socket that ever closed would keep its
// notifiers. Called after processEvents, when no notifier is running.
static void DeleteRemovedWatches() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtEngine::Process(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        DeleteRemovedWatches();
        return;
    }
    const bool timed = deadline != Clock::time_point::max();
    if (timed) {
        impl_->ArmDeadline(deadline, now);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (timed) {
        impl_->DisarmDeadline();
    }
    DeleteRemovedWatches();
}

void QtEngine::Wake() {
    if (impl_->dispatcher != nullptr) {
        impl_->dispatcher->wakeUp();
    }
}

struct CoreEngineScope::Impl {
    int argc = 1;
    char name[8] = "velunor";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QtEngine> engine;
};

CoreEngineScope::CoreEngineScope() : impl_(std::make_unique<Impl>()) {
    if (QCoreApplication::instance() == nullptr) {
        impl_->app = std::make_unique<QCoreApplication>(impl_->argc, impl_->argv);
    }
    impl_->engine = std::make_unique<QtEngine>();
    win::InstallEngine(impl_->engine.get());
}

CoreEngineScope::~CoreEngineScope() {
    win::InstallEngine(nullptr);
    impl_->engine.reset();
    impl_->app.reset();
}

}  // namespace qtplat
