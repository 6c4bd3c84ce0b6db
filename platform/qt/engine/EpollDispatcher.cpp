#include "platform/qt/engine/EpollDispatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qtplat {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kWakeKey = 0;  // the eventfd's key in the epoll set

timespec ToTimespec(Clock::duration d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count());
    return ts;
}

}  // namespace

// Ownership: the dispatcher owns the epoll set and the eventfd; notifiers
// and timer objects are Qt's, and each leaves (unregisterSocketNotifier,
// unregisterTimers) before it is destroyed, so the tables never hold a
// dangling pointer. Every member but `wakePending` and `interrupted` is the
// dispatcher's thread's alone.
struct EpollDispatcher::Impl {
    // One descriptor in the epoll set: the notifiers on it (a read, a write
    // and an exception one at most, as Qt allows) and a key of its own, so an
    // event for a descriptor that was removed and reused meanwhile is told
    // apart.
    struct Descriptor {
        std::uint64_t key = 0;
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        bool polled = true;  // false: epoll refused it (a plain file), always ready as poll has it
    };
    struct Timer {
        int id = 0;
        qint64 interval = 0;  // ms
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        Clock::time_point due{};
        bool running = false;  // its event is being delivered: not fired again inside it
    };

    int epollFd = -1;
    int wakeFd = -1;
    std::atomic<bool> wakePending{false};
    std::atomic<bool> interrupted{false};
    bool precise = true;  // epoll_pwait2 is there; else waits are whole milliseconds

    std::unordered_map<int, Descriptor> descriptors;
    std::unordered_map<std::uint64_t, int> fdOfKey;
    std::uint64_t nextKey = kWakeKey + 1;
    int unpolledCount = 0;  // descriptors epoll refused: each turn activates them without a wait
    std::vector<Timer> timers;

    static QSocketNotifier*& Slot(Descriptor& d, QSocketNotifier::Type type) {
        switch (type) {
            case QSocketNotifier::Read:
                return d.read;
            case QSocketNotifier::Write:
                return d.write;
            case QSocketNotifier::Exception:
                break;
        }
        return d.exception;
    }

    static std::uint32_t InterestOf(const Descriptor& d) {
        std::uint32_t events = 0;
        if (d.read != nullptr) {
            events |= EPOLLIN | EPOLLRDHUP;
        }
        if (d.write != nullptr) {
            events |= EPOLLOUT;
        }
        if (d.exception != nullptr) {
            events |= EPOLLPRI;
        }
        return events;
    }

    // Tells epoll what the descriptor's notifiers now ask for. A descriptor
    // that was closed and reused under a kept entry is no longer in the set
    // (ENOENT) and is added again.
    void Update(int fd, Descriptor& d, bool fresh) {
        if (!d.polled) {
            return;
        }
        epoll_event ev{};
        ev.events = InterestOf(d);
        ev.data.u64 = d.key;
        if (!fresh && epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) == 0) {
            return;
        }
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EPERM) {
            d.polled = false;
            ++unpolledCount;
        }
    }

    static bool Empty(const Descriptor& d) {
        return d.read == nullptr && d.write == nullptr && d.exception == nullptr;
    }

    Timer* FindTimer(int id) {
        for (Timer& t : timers) {
            if (t.id == id) {
                return &t;
            }
        }
        return nullptr;
    }

    // The next point of the timer's schedule after `now`: its due time
    // moves on by whole intervals, so a periodic timer keeps its pace; one
    // that fell behind skips what it missed.
    static void Advance(Timer& t, Clock::time_point now) {
        const auto interval = std::chrono::milliseconds(t.interval);
        if (interval == Clock::duration::zero()) {
            t.due = now;
            return;
        }
        t.due += interval;
        if (t.due <= now) {
            t.due = now + interval;
        }
    }

    // How long the wait may last: until the first timer falls due, or
    // forever with none; zero when a timer is due already.
    std::optional<Clock::duration> WaitFor(Clock::time_point now) const {
        std::optional<Clock::duration> wait;
        for (const Timer& t : timers) {
            if (t.running) {
                continue;
            }
            const auto left = t.due > now ? t.due - now : Clock::duration::zero();
            if (!wait || left < *wait) {
                wait = left;
            }
        }
        return wait;
    }

    // Every timer due now, each once, in the order of its due time; timers
    // made or moved by their events wait for the next turn.
    int ActivateTimers() {
        const auto now = Clock::now();
        std::vector<std::pair<Clock::time_point, int>> due;
        for (const Timer& t : timers) {
            if (!t.running && t.due <= now) {
                due.emplace_back(t.due, t.id);
            }
        }
        std::sort(due.begin(), due.end());
        int fired = 0;
        for (const auto& [when, id] : due) {
            Timer* t = FindTimer(id);
            if (t == nullptr || t->running || t->due != when) {
                continue;  // unregistered or registered anew by an earlier event
            }
            Advance(*t, now);
            t->running = true;
            QObject* object = t->object;
            QTimerEvent event(id);
            QCoreApplication::sendEvent(object, &event);
            if (Timer* still = FindTimer(id)) {
                still->running = false;
            }
            ++fired;
        }
        return fired;
    }

    // Sends each notifier whose condition the event reports its
    // activation. A notifier's slot may remove, add or delete notifiers, so
    // the descriptor is looked up again before each one.
    int Activate(std::uint64_t key, std::uint32_t events) {
        int activated = 0;
        const std::array<std::pair<QSocketNotifier::Type, std::uint32_t>, 3> kinds{{
            {QSocketNotifier::Read, EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR},
            {QSocketNotifier::Write, EPOLLOUT | EPOLLERR},
            {QSocketNotifier::Exception, EPOLLPRI},
        }};
        for (const auto& [type, mask] : kinds) {
            if ((events & mask) == 0) {
                continue;
            }
            const auto fd = fdOfKey.find(key);
            if (fd == fdOfKey.end()) {
                return activated;
            }
            QSocketNotifier* notifier = Slot(descriptors.at(fd->second), type);
            if (notifier != nullptr) {
                QEvent event(QEvent::SockAct);
                QCoreApplication::sendEvent(notifier, &event);
                ++activated;
            }
        }
        return activated;
    }

    // Descriptors epoll refused are always ready, as poll reports them.
    int ActivateUnpolled() {
        std::vector<std::uint64_t> keys;
        for (const auto& [fd, d] : descriptors) {
            if (!d.polled) {
                keys.push_back(d.key);
            }
        }
        int activated = 0;
        for (std::uint64_t key : keys) {
            activated += Activate(key, EPOLLIN | EPOLLOUT);
        }
        return activated;
    }

    int Wait(epoll_event* events, int capacity, std::optional<Clock::duration> wait) {
        if (precise) {
            timespec ts{};
            if (wait) {
                ts = ToTimespec(*wait);
            }
            const int n = epoll_pwait2(epollFd, events, capacity, wait ? &ts : nullptr, nullptr);
            if (n >= 0 || errno != ENOSYS) {
                return n;
            }
            precise = false;
        }
        int ms = -1;
        if (wait) {
            ms = static_cast<int>(std::min<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(*wait).count(), 1 << 30));
        }
        return epoll_wait(epollFd, events, capacity, ms);
    }

    void DrainWake() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
    }
};

EpollDispatcher::EpollDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), impl_(std::make_unique<Impl>()) {
    impl_->epollFd = epoll_create1(EPOLL_CLOEXEC);
    impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->epollFd >= 0 && impl_->wakeFd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &ev);
    }
}

EpollDispatcher::~EpollDispatcher() {
    if (impl_->wakeFd >= 0) {
        close(impl_->wakeFd);
    }
    if (impl_->epollFd >= 0) {
        close(impl_->epollFd);
    }
}

bool EpollDispatcher::Usable() const {
    return impl_->epollFd >= 0 && impl_->wakeFd >= 0;
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    Impl& d = *impl_;
    d.interrupted.store(false);
    emit awake();
    // Every post wakes the dispatcher, so a wake since the last turn means
    // events may have been posted: they are sent now, and then this turn
    // does not wait, as a turn that delivered posted events must not. A
    // post after this point writes the eventfd again, so the wait below
    // cannot sleep on an event that is not delivered yet.
    const bool woken = d.wakePending.exchange(false);
    QCoreApplication::sendPostedEvents();

    const bool timersToo = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool notifiersToo = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool mayWait =
        flags.testFlag(QEventLoop::WaitForMoreEvents) && !woken && !d.interrupted.load();
    if (mayWait) {
        emit aboutToBlock();
    }
    if (d.interrupted.load()) {
        return false;
    }
    std::optional<Clock::duration> wait;
    if (!mayWait) {
        wait = Clock::duration::zero();
    } else if (timersToo) {
        wait = d.WaitFor(Clock::now());
    }
    const bool unpolled = d.unpolledCount > 0;
    if (unpolled && notifiersToo) {
        wait = Clock::duration::zero();
    }

    std::array<epoll_event, 64> events{};
    int n = d.Wait(events.data(), static_cast<int>(events.size()), wait);
    if (n < 0) {
        n = 0;  // EINTR: a signal; the caller's loop comes back
    }
    int activated = 0;
    if (timersToo) {
        activated += d.ActivateTimers();
    }
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            d.DrainWake();
            continue;
        }
        if (notifiersToo) {
            activated += d.Activate(events[i].data.u64, events[i].events);
        }
    }
    if (unpolled && notifiersToo) {
        activated += d.ActivateUnpolled();
    }
    return activated > 0;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    Impl& d = *impl_;
    const int fd = static_cast<int>(notifier->socket());
    auto [it, fresh] = d.descriptors.try_emplace(fd);
    if (fresh) {
        it->second.key = d.nextKey++;
        d.fdOfKey[it->second.key] = fd;
    }
    Impl::Slot(it->second, notifier->type()) = notifier;
    d.Update(fd, it->second, fresh);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    Impl& d = *impl_;
    const int fd = static_cast<int>(notifier->socket());
    auto it = d.descriptors.find(fd);
    if (it == d.descriptors.end()) {
        return;
    }
    QSocketNotifier*& slot = Impl::Slot(it->second, notifier->type());
    if (slot != notifier) {
        return;
    }
    slot = nullptr;
    if (Impl::Empty(it->second)) {
        // A descriptor already closed has left the set by itself (EBADF).
        if (it->second.polled) {
            epoll_ctl(d.epollFd, EPOLL_CTL_DEL, fd, nullptr);
        } else {
            --d.unpolledCount;
        }
        d.fdOfKey.erase(it->second.key);
        d.descriptors.erase(it);
        return;
    }
    d.Update(fd, it->second, false);
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                    QObject* object) {
    Impl::Timer t;
    t.id = timerId;
    t.interval = interval < 0 ? 0 : interval;
    t.type = timerType;
    t.object = object;
    t.due = Clock::now() + std::chrono::milliseconds(t.interval);
    impl_->timers.push_back(t);
}

bool EpollDispatcher::unregisterTimer(int timerId) {
    return std::erase_if(impl_->timers, [&](const Impl::Timer& t) { return t.id == timerId; }) > 0;
}

bool EpollDispatcher::unregisterTimers(QObject* object) {
    return std::erase_if(impl_->timers, [&](const Impl::Timer& t) { return t.object == object; }) >
           0;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(
    QObject* object) const {
    QList<TimerInfo> list;
    for (const Impl::Timer& t : impl_->timers) {
        if (t.object == object) {
            list.append(TimerInfo(t.id, static_cast<int>(t.interval), t.type));
        }
    }
    return list;
}

int EpollDispatcher::remainingTime(int timerId) {
    const Impl::Timer* t = impl_->FindTimer(timerId);
    if (t == nullptr) {
        return -1;
    }
    const auto now = Clock::now();
    if (t->due <= now) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t->due - now).count());
}

void EpollDispatcher::wakeUp() {
    // One write until the loop has taken it: posting many events in a row
    // costs one system call.
    if (!impl_->wakePending.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(impl_->wakeFd, &one, sizeof one);
    }
}

void EpollDispatcher::interrupt() {
    impl_->interrupted.store(true);
    // The flag alone would not end a wait that has begun.
    impl_->wakePending.store(false);
    wakeUp();
}

}  // namespace qtplat
