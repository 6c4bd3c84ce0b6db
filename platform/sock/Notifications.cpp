/*
 * Turns the readiness of socket descriptors into window messages. A watch's callback finds the
 * entry by its handle under the table's mutex, switches the watch off and posts at most one
 * message; except for close, it marks the event as posted. The After functions, which the socket
 * calls run, clear the mark and may switch the watch on again. A listener short of descriptors
 * waits in a list that one shared timer empties. State and registration must be set before watches
 * are installed, since both decide which ones are made.
 */
#include "platform/sock/Notifications.h"

#include <algorithm>

#include "platform/sock/SysSocket.h"
#include "platform/win/MessageLoop.h"

namespace ws::detail {

namespace {

// The timer that brings accept events back after a pause. Guarded by the
// table's mutex.
struct RetryTimer {
    int fd = -1;
    std::optional<win::EventEngine::WatchId> watch;
    bool armed = false;
    std::vector<SOCKET> waiting;
};

// Made on first use and kept until the program ends; EndNotificationsLocked returns it to its
// starting values so that a later listener can make a new timer.
RetryTimer& Retry() {
    static RetryTimer retry;
    return retry;
}

// The handle travels as wParam; lParam holds the event in its low word and the error in its high
// word, so both must fit in 16 bits.
void Post(SOCKET s, const Entry& entry, long event, int error) {
    win::PostMessage(entry.window, entry.message, static_cast<win::WPARAM>(s),
                     WSAMAKESELECTREPLY(static_cast<WORD>(event), static_cast<WORD>(error)));
}

void EnableRead(Entry& entry, bool enabled) {
    if (entry.readWatch && win::Engine() != nullptr) {
        win::Engine()->EnableWatch(*entry.readWatch, enabled);
    }
}

void OnReadableLocked(SOCKET s, Entry& entry) {
    // Off until the rule of the event that is posted turns it back on.
    EnableRead(entry, false);
    // On a listener, readable means a pending connection, so the descriptor is not probed for
    // data.
    if (entry.stream && entry.state == StreamState::Listening) {
        if ((entry.events & FD_ACCEPT) != 0 && !entry.acceptPosted) {
            entry.acceptPosted = true;
            Post(s, entry, FD_ACCEPT, 0);
        }
        return;
    }
    const sys::Probe probe = sys::ProbeRead(entry.fd);
    switch (probe.state) {
        case sys::ReadState::Nothing:
            // A false alarm: no message goes out, so no later call would turn the watch back on.
            EnableRead(entry, true);
            return;
        case sys::ReadState::Data:
            if ((entry.events & FD_READ) != 0 && !entry.readPosted) {
                entry.readPosted = true;
                Post(s, entry, FD_READ, 0);
            }
            return;
        case sys::ReadState::Failed:
            if (!entry.stream) {
                // A datagram socket's error is taken by the next receive.
                if ((entry.events & FD_READ) != 0 && !entry.readPosted) {
                    entry.readPosted = true;
                    Post(s, entry, FD_READ, probe.error);
                }
                return;
            }
            [[fallthrough]];
        case sys::ReadState::End:
            // A finished stream stays readable. The mark stops AfterReceive from turning the watch
            // on again, which would post close over and over.
            entry.ended = true;
            if ((entry.events & FD_CLOSE) != 0) {
                Post(s, entry, FD_CLOSE, probe.error);
            }
            return;
    }
}

void OnWritableLocked(SOCKET s, Entry& entry) {
    // A socket is writable most of the time, so a watch left on would fire on each turn of the
    // loop.
    if (entry.writeWatch && win::Engine() != nullptr) {
        win::Engine()->EnableWatch(*entry.writeWatch, false);
    }
    if (!entry.writePosted) {
        entry.writePosted = true;
        Post(s, entry, FD_WRITE, 0);
    }
}

void OnRetryTimer() {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    RetryTimer& retry = Retry();
    // The expiry has to be taken from the descriptor, or it would stay readable and call this
    // function again at once.
    sys::TimerDrain(retry.fd);
    retry.armed = false;
    for (SOCKET s : retry.waiting) {
        auto it = table.entries.find(s);
        // The socket may have left the table since. If an accept event is still unanswered,
        // AfterAccept will turn the watch on instead.
        if (it != table.entries.end() && !it->second->acceptPosted) {
            EnableRead(*it->second, true);
        }
    }
    retry.waiting.clear();
}

// Made when a socket starts listening, so that it exists before the
// descriptors may run out.
bool EnsureRetryTimerLocked() {
    RetryTimer& retry = Retry();
    win::EventEngine* engine = win::Engine();
    // The descriptor is made once and shared by all listeners; later calls just confirm that it
    // exists.
    if (retry.fd < 0 && engine != nullptr) {
        const sys::Result timer = sys::TimerCreate();
        if (timer.Ok()) {
            retry.fd = static_cast<int>(timer.value);
            retry.watch = engine->AddWatch(retry.fd, win::EventEngine::Watch::Read, OnRetryTimer);
        }
    }
    return retry.fd >= 0;
}

// Brings the accept event back after the pause. Without a timer the event
// comes back at once: a busy listener is better than a deaf one.
void ScheduleRetryLocked(SOCKET s, Entry& entry) {
    RetryTimer& retry = Retry();
    if (!EnsureRetryTimerLocked()) {
        EnableRead(entry, true);
        return;
    }
    // A socket is listed once, however often its accept fails. A listener that joins while the
    // timer is armed does not restart it, so it waits only for the rest of the current pause.
    if (std::find(retry.waiting.begin(), retry.waiting.end(), s) == retry.waiting.end()) {
        retry.waiting.push_back(s);
    }
    if (!retry.armed) {
        sys::TimerArm(retry.fd, RETRY_PAUSE_MS);
        retry.armed = true;
    }
}

}  // namespace

// Adds only what is absent, so it can run again after each change of state: a stream registered
// while Fresh gets nothing yet, and its watches come when it listens or connects.
void InstallWatchesLocked(SOCKET s, Entry& entry) {
    win::EventEngine* engine = win::Engine();
    if (engine == nullptr || entry.events == 0) {
        return;
    }
    const bool readyForWatches = !entry.stream || entry.state != StreamState::Fresh;
    if (!readyForWatches) {
        return;  // an unbound or bound-only stream would report a hang-up
    }
    if (!entry.readWatch && (entry.events & (FD_READ | FD_ACCEPT | FD_CLOSE)) != 0) {
        // The callback holds the handle, not the entry, so one that runs after the socket has left
        // the table finds nothing and does nothing.
        entry.readWatch = engine->AddWatch(entry.fd, win::EventEngine::Watch::Read, [s] {
            SocketTable& table = Table();
            std::lock_guard<std::mutex> lock(table.mutex);
            auto it = table.entries.find(s);
            if (it != table.entries.end()) {
                OnReadableLocked(s, *it->second);
            }
        });
        // A new registration on a finished stream must not report the end again.
        if (entry.ended) {
            EnableRead(entry, false);
        }
    }
    // A connection attempt in progress counts as Connected here; its descriptor becomes writable
    // when the attempt completes, so the first write event also tells the program that it may
    // send.
    const bool canWrite = !entry.stream || entry.state == StreamState::Connected;
    if (!entry.writeWatch && canWrite && (entry.events & FD_WRITE) != 0) {
        entry.writeWatch = engine->AddWatch(entry.fd, win::EventEngine::Watch::Write, [s] {
            SocketTable& table = Table();
            std::lock_guard<std::mutex> lock(table.mutex);
            auto it = table.entries.find(s);
            if (it != table.entries.end()) {
                OnWritableLocked(s, *it->second);
            }
        });
    }
}

void RemoveWatchesLocked(Entry& entry) {
    win::EventEngine* engine = win::Engine();
    for (auto* watch : {&entry.readWatch, &entry.writeWatch}) {
        if (*watch && engine != nullptr) {
            engine->RemoveWatch(**watch);
        }
        // Reset even without an engine, so that a later install does not take the stale id for a
        // live watch.
        watch->reset();
    }
}

void AfterReceive(Entry& entry) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    entry.readPosted = false;
    // A listener's watch belongs to the accept rule and is left alone. Otherwise, if 1000 bytes
    // waited and the call took 400, the watch fires again for the remaining 600.
    if (!entry.ended && entry.state != StreamState::Listening) {
        EnableRead(entry, true);
    }
}

void AfterAccept(SOCKET s, Entry& entry, int error) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    entry.acceptPosted = false;
    if (error == WSAEMFILE || error == WSAENOBUFS) {
        // The connection is still pending and the listener still readable:
        // look again only after a pause.
        EnableRead(entry, false);
        // Turning the watch on here would post accept again at once, for the same connection that
        // just could not be taken.
        ScheduleRetryLocked(s, entry);
        return;
    }
    EnableRead(entry, true);
}

void AfterSend(Entry& entry, int error) {
    // After other results the watch stays as it is: sends that succeed bring no new write event,
    // and the first one that would block asks for the next.
    if (error != WSAEWOULDBLOCK) {
        return;
    }
    std::lock_guard<std::mutex> lock(Table().mutex);
    entry.writePosted = false;
    if (entry.writeWatch && win::Engine() != nullptr) {
        win::Engine()->EnableWatch(*entry.writeWatch, true);
    }
}

void StreamStateChanged(SOCKET s, Entry& entry, StreamState state) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    // The state comes first, because InstallWatchesLocked reads it to choose the watches.
    entry.state = state;
    if (state == StreamState::Listening) {
        EnsureRetryTimerLocked();
    }
    InstallWatchesLocked(s, entry);
}

void ForgetLocked(SOCKET s, Entry& entry) {
    RemoveWatchesLocked(entry);
    // Without this the timer's list would keep the handle of a closed socket.
    auto& waiting = Retry().waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), s), waiting.end());
}

void EndNotificationsLocked() {
    RetryTimer& retry = Retry();
    // The watch goes before its descriptor is closed, since the system may give the same number to
    // the next file or socket opened.
    if (retry.watch && win::Engine() != nullptr) {
        win::Engine()->RemoveWatch(*retry.watch);
    }
    retry.watch.reset();
    if (retry.fd >= 0) {
        sys::Close(retry.fd);
    }
    retry.fd = -1;
    retry.armed = false;
    retry.waiting.clear();
}

}  // namespace ws::detail
