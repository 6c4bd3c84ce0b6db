#include "platform/qt/engine/QtEngine.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>

namespace qtplat {

struct QtEngine::Impl {
    struct WatchEntry {
        std::unique_ptr<QSocketNotifier> notifier;
        Callback callback;
    };
    std::map<WatchId, WatchEntry> watches;
    WatchId nextId = 1;
    // Fires at the deadline of a waiting Process(); its only job is to end
    // the wait, so it carries no slot of its own.
    QTimer deadlineTimer;
    QAbstractEventDispatcher* dispatcher = nullptr;
};

QtEngine::QtEngine() : impl_(std::make_unique<Impl>()) {
    impl_->deadlineTimer.setSingleShot(true);
    impl_->deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->deadlineTimer, &QTimer::timeout, [] {});
    impl_->dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
}

QtEngine::~QtEngine() = default;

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

void QtEngine::Process(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (deadline != Clock::time_point::max()) {
        // Whole milliseconds, rounded up: the caller's schedule is absolute,
        // so waking up to 1 ms late costs no tick.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        impl_->deadlineTimer.start(static_cast<int>(std::min<long long>(ms, 1 << 30)));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    impl_->deadlineTimer.stop();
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
