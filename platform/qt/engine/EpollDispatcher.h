#pragma once
// An event dispatcher of our own for Qt programs without a window system
// (the headless relay, the benchmarks' headless runs): one epoll set holds
// every socket notifier from its registration to its removal and an eventfd
// for wake-ups, so a wait costs one epoll_wait however many descriptors
// there are. It serves Qt's timers (to the nanosecond, with
// epoll_pwait2), its socket notifiers and its posted events, which is all
// that QtCore and the event engine above it ask of a dispatcher.
//
// Not for programs with windows: a window system's events reach Qt only
// through the dispatcher its platform plugin makes, which Qt's public
// interface gives no way to extend.
//
// Installed with QCoreApplication::setEventDispatcher before the
// application object is made, which then owns it. Threads: everything runs
// on the thread the application object lives on, but wakeUp() and
// interrupt(), which any thread may call.

#include <QAbstractEventDispatcher>

#include <memory>

namespace qtplat {

class EpollDispatcher final : public QAbstractEventDispatcher {
public:
    explicit EpollDispatcher(QObject* parent = nullptr);
    ~EpollDispatcher() override;
    EpollDispatcher(const EpollDispatcher&) = delete;
    EpollDispatcher& operator=(const EpollDispatcher&) = delete;

    // Whether the kernel gave the epoll set and the eventfd; without them
    // the dispatcher must not be installed.
    bool Usable() const;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    using QAbstractEventDispatcher::registerTimer;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qtplat
