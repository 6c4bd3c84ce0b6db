// The epoll dispatcher as the headless programs run on it: the test main
// makes the application on it, so these tests drive the installed one
// through Qt's own objects (QTimer, QSocketNotifier, posted events).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/qt/engine/EpollDispatcher.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the application's loop until `done` or the time limit.
template <typename Done>
bool SpinUntil(Done done, std::chrono::milliseconds limit = 2000ms) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return done();
}

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd) {
            if (f >= 0) {
                close(f);
            }
        }
    }
    void Send() const { ASSERT_EQ(write(fd[1], "x", 1), 1); }
    void Drain() const {
        char buf[64];
        while (read(fd[0], buf, sizeof buf) > 0) {
        }
    }
};

TEST(EpollDispatcher, IsTheOneTheHeadlessApplicationRunsOn) {
    EXPECT_NE(dynamic_cast<qtplat::EpollDispatcher*>(
                  QAbstractEventDispatcher::instance(QThread::currentThread())),
              nullptr);
}

TEST(EpollDispatcher, TimersFireInTheOrderTheyFallDueAndKeepTheirPace) {
    std::vector<int> order;
    QTimer later;
    QTimer sooner;
    later.setSingleShot(true);
    sooner.setSingleShot(true);
    later.setTimerType(Qt::PreciseTimer);
    sooner.setTimerType(Qt::PreciseTimer);
    QObject::connect(&later, &QTimer::timeout, [&] { order.push_back(2); });
    QObject::connect(&sooner, &QTimer::timeout, [&] { order.push_back(1); });
    later.start(40);
    sooner.start(10);
    ASSERT_TRUE(SpinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // A periodic timer is neither early nor stuck: 5 ticks of 10 ms take at
    // least 50 ms, and all come.
    int ticks = 0;
    QTimer periodic;
    periodic.setTimerType(Qt::PreciseTimer);
    QObject::connect(&periodic, &QTimer::timeout, [&] { ++ticks; });
    const auto start = Clock::now();
    periodic.start(10);
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 5; }));
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_GT(periodic.remainingTime(), -1);
    periodic.stop();
    EXPECT_EQ(periodic.remainingTime(), -1);
}

TEST(EpollDispatcher, AStoppedTimerNeverFiresAndAZeroTimerFiresWithoutAWait) {
    int fired = 0;
    QTimer stopped;
    stopped.setSingleShot(true);
    QObject::connect(&stopped, &QTimer::timeout, [&] { ++fired; });
    stopped.start(5);
    stopped.stop();
    int zero = 0;
    QTimer now;
    QObject::connect(&now, &QTimer::timeout, [&] { ++zero; });
    now.start(0);
    ASSERT_TRUE(SpinUntil([&] { return zero >= 3; }, 500ms));
    now.stop();
    QTimer::singleShot(30, [] {});
    SpinUntil([] { return false; }, 60ms);
    EXPECT_EQ(fired, 0);
}

TEST(EpollDispatcher, ATimerDoesNotFireAgainInsideItsOwnEvent) {
    int depth = 0;
    int maxDepth = 0;
    int fired = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++fired;
        maxDepth = std::max(maxDepth, ++depth);
        // A nested loop, as a modal dialog runs one, for two periods.
        SpinUntil([] { return false; }, 25ms);
        --depth;
    });
    timer.start(5);
    ASSERT_TRUE(SpinUntil([&] { return fired >= 3; }));
    timer.stop();
    EXPECT_EQ(maxDepth, 1);
}

TEST(EpollDispatcher, ReadAndWriteNotifiersOnOneDescriptorEachGetTheirOwnCondition) {
    SocketPair pair;
    int reads = 0;
    int writes = 0;
    QSocketNotifier reader(pair.fd[0], QSocketNotifier::Read);
    QSocketNotifier writer(pair.fd[0], QSocketNotifier::Write);
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        ++reads;
        pair.Drain();
    });
    QObject::connect(&writer, &QSocketNotifier::activated, [&] {
        ++writes;
        writer.setEnabled(false);  // writable all the time: once is enough
    });
    ASSERT_TRUE(SpinUntil([&] { return writes == 1; }));
    SpinUntil([] { return false; }, 30ms);
    EXPECT_EQ(reads, 0);   // nothing to read yet
    EXPECT_EQ(writes, 1);  // disabled: no more

    pair.Send();
    ASSERT_TRUE(SpinUntil([&] { return reads == 1; }));
    SpinUntil([] { return false; }, 30ms);
    EXPECT_EQ(reads, 1);  // drained: level-triggered, but nothing left

    reader.setEnabled(false);
    pair.Send();
    SpinUntil([] { return false; }, 30ms);
    EXPECT_EQ(reads, 1);
    reader.setEnabled(true);
    ASSERT_TRUE(SpinUntil([&] { return reads == 2; }));
}

TEST(EpollDispatcher, ANotifierDeletedByAnotherOnesSlotIsNotActivated) {
    SocketPair pair;
    auto first = std::make_unique<QSocketNotifier>(pair.fd[0], QSocketNotifier::Read);
    auto second = std::make_unique<QSocketNotifier>(pair.fd[0], QSocketNotifier::Write);
    int secondRan = 0;
    QObject::connect(second.get(), &QSocketNotifier::activated, [&] {
        ++secondRan;
        first.reset();  // the read notifier goes while its event may be pending
        second->setEnabled(false);
    });
    bool firstRan = false;
    QObject::connect(first.get(), &QSocketNotifier::activated, [&] {
        firstRan = true;
        pair.Drain();
    });
    pair.Send();
    ASSERT_TRUE(SpinUntil([&] { return secondRan == 1 || firstRan; }));
    SpinUntil([] { return false; }, 30ms);
    EXPECT_EQ(secondRan, 1);
}

TEST(EpollDispatcher, ADescriptorClosedAndReusedUnderAKeptNotifierIsWatchedAnew) {
    auto pair = std::make_unique<SocketPair>();
    const int number = pair->fd[0];
    // Closed while a notifier still names it: the epoll set drops it by
    // itself, the dispatcher's table does not know.
    QSocketNotifier stale(number, QSocketNotifier::Write);
    close(pair->fd[0]);
    pair->fd[0] = -1;
    pair.reset();
    SocketPair again;  // the lowest free numbers: the same one
    ASSERT_EQ(again.fd[0], number);
    int reads = 0;
    QSocketNotifier reader(again.fd[0], QSocketNotifier::Read);
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        ++reads;
        again.Drain();
    });
    again.Send();
    EXPECT_TRUE(SpinUntil([&] { return reads == 1; }));
    stale.setEnabled(false);
    again.Send();
    EXPECT_TRUE(SpinUntil([&] { return reads == 2; }));  // the reader stays
}

TEST(EpollDispatcher, APlainFileIsAlwaysReadyAndStopsBeingSoWhenItsNotifierGoes) {
    // epoll refuses plain files; poll calls them always ready, and so does
    // the dispatcher, without waiting while such a notifier is there.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    int reads = 0;
    auto notifier = std::make_unique<QSocketNotifier>(fileno(file), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] { ++reads; });
    ASSERT_TRUE(SpinUntil([&] { return reads >= 3; }));
    notifier.reset();
    const int readsBefore = reads;
    // Gone: the turns wait again, a few of them until the timer, not
    // thousands that return at once.
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    int turns = 0;
    const auto start = Clock::now();
    while (!fired && Clock::now() - start < 2s) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++turns;
    }
    EXPECT_TRUE(fired);
    EXPECT_LT(turns, 10);
    EXPECT_EQ(reads, readsBefore);
    std::fclose(file);
}

TEST(EpollDispatcher, APostFromAnotherThreadEndsAWaitAtOnce) {
    bool delivered = false;
    QObject target;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        QMetaObject::invokeMethod(
            &target, [&] { delivered = true; }, Qt::QueuedConnection);
    });
    const auto start = Clock::now();
    // No timer, no descriptor: only the post can end this wait.
    while (!delivered && Clock::now() - start < 5s) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    poster.join();
    EXPECT_TRUE(delivered);
}

TEST(EpollDispatcher, InterruptEndsAWaitFromAnotherThread) {
    auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        dispatcher->interrupt();
    });
    const auto start = Clock::now();
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    other.join();
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(EpollDispatcher, TheTimersOfAnObjectAreListedAndGoWithIt) {
    auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    auto object = std::make_unique<QObject>();
    const int a = object->startTimer(100, Qt::PreciseTimer);
    const int b = object->startTimer(250);
    const auto listed = dispatcher->registeredTimers(object.get());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].timerId, a);
    EXPECT_EQ(listed[0].interval, 100);
    EXPECT_EQ(listed[1].timerId, b);
    EXPECT_LE(dispatcher->remainingTime(a), 100);
    EXPECT_GE(dispatcher->remainingTime(a), 1);
    object.reset();
    EXPECT_EQ(dispatcher->remainingTime(a), -1);
    EXPECT_EQ(dispatcher->remainingTime(b), -1);
}

}  // namespace
