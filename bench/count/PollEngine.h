#pragma once
// The smallest event engine the relay's sockets need: poll(2) over the
// watched descriptors and a pipe for Wake(). For the instruction counter,
// which must build for any processor with the C library alone (the programs
// run on Qt's engine or the epoll dispatcher, platform/qt).
//
// Threads: the main thread, but Wake(), which any thread may call.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "platform/win/EventEngine.h"

namespace benchcount {

class PollEngine final : public win::EventEngine {
public:
    PollEngine() {
        if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            m_wake[0] = m_wake[1] = -1;
        }
    }
    ~PollEngine() override {
        for (const int fd : m_wake) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    PollEngine(const PollEngine&) = delete;
    PollEngine& operator=(const PollEngine&) = delete;

    WatchId AddWatch(int fd, Watch direction, Callback callback) override {
        m_watches[++m_lastId] = Entry{fd, direction, true, std::move(callback)};
        return m_lastId;
    }
    void EnableWatch(WatchId id, bool enabled) override {
        const auto it = m_watches.find(id);
        if (it != m_watches.end()) {
            it->second.enabled = enabled;
        }
    }
    void RemoveWatch(WatchId id) override { m_watches.erase(id); }

    void Process(Clock::time_point deadline) override {
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}};
        std::vector<WatchId> ids{0};
        for (const auto& [id, entry] : m_watches) {
            if (entry.enabled) {
                const short events = entry.direction == Watch::Read ? POLLIN : POLLOUT;
                fds.push_back(pollfd{entry.fd, events, 0});
                ids.push_back(id);
            }
        }
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        if (poll(fds.data(), fds.size(), timeout) <= 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drained[64];
            [[maybe_unused]] const ssize_t n = read(m_wake[0], drained, sizeof drained);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            // A callback may remove or disable any watch, this one too.
            const auto it = m_watches.find(ids[i]);
            if (it != m_watches.end() && it->second.enabled) {
                const Callback callback = it->second.callback;
                callback();
            }
        }
    }

    void Wake() override {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake[1], &byte, 1);
    }

private:
    struct Entry {
        int fd;
        Watch direction;
        bool enabled;
        Callback callback;
    };
    std::map<WatchId, Entry> m_watches;
    WatchId m_lastId = 0;
    int m_wake[2] = {-1, -1};
};

}  // namespace benchcount
