#include "platform/qt/engine/QtEngine.h"

#include "platform/qt/engine/EpollDispatcher.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace qtplat {

namespace {

using Clock = win::EventEngine::Clock;

constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP;
constexpr std::uint32_t kWriteEvents = EPOLLOUT | EPOLLERR;

itimerspec TimerSpec(Clock::time_point at, Clock::duration interval) {
    // steady_clock is CLOCK_MONOTONIC.
    const auto toSpec = [](Clock::duration d) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(secs.count());
        ts.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count());
        return ts;
    };
    itimerspec spec{};
    spec.it_value = toSpec(at.time_since_epoch());
    spec.it_interval = toSpec(interval);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) {
        spec.it_value.tv_nsec = 1;  // all zero would disarm
    }
    return spec;
}

}  // namespace

// Every watch lives in one epoll set, registered when it is added and kept
// until it is removed (enabling and disabling change only its interest), and
// Qt watches that one descriptor: the wait Qt makes covers the same few
// descriptors however many sockets there are, and one epoll_wait that does
// not block collects what is ready, only when something is. The deadline
// timerfd has a notifier of its own (a periodic timerfd goes on only when
// read, so it is read at each expiry, and then needs no epoll_wait): a tick
// costs the wait and that read.
//
// Where epoll cannot take a descriptor (or cannot be had), the watch gets a
// QSocketNotifier of its own, as Qt's descriptors do.
struct QtEngine::Impl {
    struct WatchEntry {
        int fd = -1;
        Watch direction = Watch::Read;
        bool enabled = true;
        Callback callback;
        std::unique_ptr<QSocketNotifier> notifier;  // only where epoll refused the descriptor
    };
    // One registration per descriptor in the epoll set: its watches (a read
    // and a write one at most, as sockets use them) and the events asked for.
    struct Registration {
        std::uint64_t key = 0;  // unique per registration, so a reused descriptor is told apart
        std::vector<WatchId> watches;
        std::uint32_t events = 0;
    };

    std::map<WatchId, WatchEntry> watches;
    std::map<int, Registration> registrations;
    std::map<std::uint64_t, int> fdOfKey;
    WatchId nextId = 1;
    std::uint64_t nextKey = 1;

    int epollFd = -1;
    std::unique_ptr<QSocketNotifier> epollNotifier;

    // Ends a waiting Process() at its deadline. The timerfd keeps the
    // schedule it was last given (a first expiry and a period): a deadline
    // that is a point of it needs no call at all, so a periodic timer costs
    // nothing per tick here. Qt's own timers count whole milliseconds, so
    // they serve only where no timerfd can be had.
    int deadlineFd = -1;
    std::unique_ptr<QSocketNotifier> deadlineNotifier;
    bool armed = false;
    Clock::time_point armedAt{};
    Clock::duration armedPeriod{};
    Clock::time_point lastDeadline{};
    QTimer deadlineTimer;
    QAbstractEventDispatcher* dispatcher = nullptr;

    // Whether the timerfd's next expiry after now is the deadline: then it
    // ends the wait at the right time without being set.
    bool NextExpiryIs(Clock::time_point deadline, Clock::time_point now) const {
        if (!armed) {
            return false;
        }
        if (now < armedAt || armedPeriod == Clock::duration::zero()) {
            return now < armedAt && deadline == armedAt;
        }
        const auto passed = (now - armedAt) / armedPeriod;  // whole periods since the first
        return deadline == armedAt + armedPeriod * (passed + 1);
    }

    void ArmDeadline(Clock::time_point deadline, Clock::time_point now) {
        if (deadlineFd < 0) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            deadlineTimer.start(static_cast<int>(std::min<long long>(ms, 1 << 30)));
            return;
        }
        if (!NextExpiryIs(deadline, now)) {
            // Two deadlines a short step apart are taken for a periodic
            // timer's: the timerfd goes on with that period by itself. A
            // wrong guess costs one early wake, after which it is set again.
            const auto step = deadline - lastDeadline;
            const bool periodic = step > Clock::duration::zero() && step <= std::chrono::seconds(1);
            armedAt = deadline;
            armedPeriod = periodic ? step : Clock::duration::zero();
            const itimerspec spec = TimerSpec(armedAt, armedPeriod);
            timerfd_settime(deadlineFd, TFD_TIMER_ABSTIME, &spec, nullptr);
            armed = true;
        }
        lastDeadline = deadline;
    }

    void DisarmDeadline() {
        if (deadlineFd < 0) {
            deadlineTimer.stop();
            return;
        }
        if (armed) {
            const itimerspec off{};
            timerfd_settime(deadlineFd, 0, &off, nullptr);
            armed = false;
        }
    }

    static std::uint32_t EventsOf(Watch direction) {
        return direction == Watch::Read ? kReadEvents : kWriteEvents;
    }

    // What the descriptor's enabled watches ask for. With none, only
    // edge-triggering is left: hang-ups and errors, which epoll always
    // reports, then come once per change instead of on every wait.
    std::uint32_t InterestOf(const Registration& reg) const {
        std::uint32_t events = 0;
        for (WatchId id : reg.watches) {
            const WatchEntry& w = watches.at(id);
            if (w.enabled) {
                events |= w.direction == Watch::Read ? (EPOLLIN | EPOLLRDHUP) : EPOLLOUT;
            }
        }
        return events == 0 ? std::uint32_t{EPOLLET} : events;
    }

    void UpdateInterest(int fd) {
        Registration& reg = registrations.at(fd);
        const std::uint32_t events = InterestOf(reg);
        if (events != reg.events) {
            epoll_event ev{};
            ev.events = events;
            ev.data.u64 = reg.key;
            epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
            reg.events = events;
        }
    }

    // Into the epoll set; false when epoll cannot take the descriptor.
    bool Register(int fd, WatchId id) {
        if (epollFd < 0) {
            return false;
        }
        auto it = registrations.find(fd);
        if (it != registrations.end()) {
            it->second.watches.push_back(id);
            UpdateInterest(fd);
            return true;
        }
        Registration reg;
        reg.key = nextKey++;
        reg.watches.push_back(id);
        reg.events = InterestOf(reg);
        epoll_event ev{};
        ev.events = reg.events;
        ev.data.u64 = reg.key;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            return false;
        }
        fdOfKey[reg.key] = fd;
        registrations.emplace(fd, std::move(reg));
        return true;
    }

    void Unregister(int fd, WatchId id) {
        auto it = registrations.find(fd);
        if (it == registrations.end()) {
            return;
        }
        std::erase(it->second.watches, id);
        if (it->second.watches.empty()) {
            // A descriptor already closed has left the set by itself.
            epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
            fdOfKey.erase(it->second.key);
            registrations.erase(it);
            return;
        }
        UpdateInterest(fd);
    }

    void QuietUntilChanged(int fd, std::uint64_t key) {
        auto it = registrations.find(fd);
        if (it == registrations.end() || it->second.key != key ||
            (it->second.events & EPOLLET) != 0) {
            return;
        }
        it->second.events |= EPOLLET;
        epoll_event ev{};
        ev.events = it->second.events;
        ev.data.u64 = key;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
    }

    void RunWatch(WatchId id) {
        auto it = watches.find(id);
        if (it != watches.end() && it->second.enabled) {
            // Copy: the callback may remove its own watch.
            Callback run = it->second.callback;
            run();
        }
    }

    // Everything ready in the epoll set, without waiting. A callback may
    // add and remove watches, so each event is looked up again by its key
    // and each watch by its id.
    void RunReady() {
        std::array<epoll_event, 64> events{};
        const int n = epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = events[i].data.u64;
            auto fd = fdOfKey.find(key);
            if (fd == fdOfKey.end()) {
                continue;
            }
            const int descriptor = fd->second;
            const std::vector<WatchId> ids = registrations.at(descriptor).watches;
            bool ran = false;
            for (WatchId id : ids) {
                auto w = watches.find(id);
                if (w != watches.end() && w->second.enabled &&
                    (events[i].events & EventsOf(w->second.direction)) != 0) {
                    ran = true;
                    RunWatch(id);
                }
            }
            if (!ran && (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                // A hang-up or error no enabled watch takes: reported once,
                // not on every wait, until the interest changes again.
                QuietUntilChanged(descriptor, key);
            }
        }
    }
};

QtEngine::QtEngine() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->deadlineTimer.setSingleShot(true);
    impl->deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl->deadlineTimer, &QTimer::timeout, [] {});
    impl->epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (impl->epollFd >= 0) {
        impl->epollNotifier =
            std::make_unique<QSocketNotifier>(impl->epollFd, QSocketNotifier::Read);
        QObject::connect(impl->epollNotifier.get(), &QSocketNotifier::activated,
                         [impl] { impl->RunReady(); });
    }
    impl->deadlineFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (impl->deadlineFd >= 0) {
        impl->deadlineNotifier =
            std::make_unique<QSocketNotifier>(impl->deadlineFd, QSocketNotifier::Read);
        const int fd = impl->deadlineFd;
        QObject::connect(impl->deadlineNotifier.get(), &QSocketNotifier::activated, [fd] {
            // The read also lets a periodic timerfd go on to its next expiry.
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n = read(fd, &expirations, sizeof expirations);
        });
    }
    impl->dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
}

QtEngine::~QtEngine() {
    impl_->deadlineNotifier.reset();
    impl_->epollNotifier.reset();
    impl_->watches.clear();
    if (impl_->deadlineFd >= 0) {
        close(impl_->deadlineFd);
    }
    if (impl_->epollFd >= 0) {
        close(impl_->epollFd);
    }
}

win::EventEngine::WatchId QtEngine::AddWatch(int fd, Watch direction, Callback callback) {
    const WatchId id = impl_->nextId++;
    Impl::WatchEntry& entry = impl_->watches[id];
    entry.fd = fd;
    entry.direction = direction;
    entry.callback = std::move(callback);
    if (impl_->Register(fd, id)) {
        return id;
    }
    entry.notifier = std::make_unique<QSocketNotifier>(
        static_cast<qintptr>(fd),
        direction == Watch::Read ? QSocketNotifier::Read : QSocketNotifier::Write);
    Impl* impl = impl_.get();
    QObject::connect(entry.notifier.get(), &QSocketNotifier::activated,
                     [impl, id] { impl->RunWatch(id); });
    return id;
}

void QtEngine::EnableWatch(WatchId id, bool enabled) {
    auto it = impl_->watches.find(id);
    if (it == impl_->watches.end() || it->second.enabled == enabled) {
        return;
    }
    it->second.enabled = enabled;
    if (it->second.notifier) {
        it->second.notifier->setEnabled(enabled);
    } else {
        impl_->UpdateInterest(it->second.fd);
    }
}

void QtEngine::RemoveWatch(WatchId id) {
    auto it = impl_->watches.find(id);
    if (it == impl_->watches.end()) {
        return;
    }
    if (it->second.notifier) {
        it->second.notifier->setEnabled(false);
        // The notifier may be the one whose signal is running right now: let
        // Qt delete it once control is back in the event loop.
        it->second.notifier.release()->deleteLater();
        impl_->watches.erase(it);
        return;
    }
    const int fd = it->second.fd;
    impl_->watches.erase(it);
    impl_->Unregister(fd, id);
}

// Watches that fell back to notifiers were handed to deleteLater when
// removed (one of them may have been running its own signal).
// processEvents outside a running exec() never delivers those deletions,
// and nothing here runs exec(): without this flush they would stay. Called
// after processEvents, when no notifier is running.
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
    if (deadline != Clock::time_point::max()) {
        impl_->ArmDeadline(deadline, now);
    } else {
        impl_->DisarmDeadline();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (impl_->deadlineFd < 0) {
        impl_->deadlineTimer.stop();
    }
    DeleteRemovedWatches();
}

void QtEngine::Wake() {
    if (impl_->dispatcher != nullptr) {
        impl_->dispatcher->wakeUp();
    }
}

namespace {

void SeriousMessagesOnly(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

}  // namespace

void KeepOnlySeriousQtMessages() {
    qInstallMessageHandler(SeriousMessagesOnly);
}

struct CoreEngineScope::Impl {
    int argc = 1;
    char name[8] = "velunor";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QtEngine> engine;
};

CoreEngineScope::CoreEngineScope(Dispatcher dispatcher) : impl_(std::make_unique<Impl>()) {
    if (QCoreApplication::instance() == nullptr) {
        if (dispatcher == Dispatcher::Own &&
            QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr) {
            auto own = std::make_unique<EpollDispatcher>();
            if (own->Usable()) {
                QCoreApplication::setEventDispatcher(own.release());  // the application owns it
            }
        }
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
