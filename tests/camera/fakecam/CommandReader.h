#pragma once
// The launcher's control commands from standard input (--commands): one per
// line, each run on the camera file system and answered on standard output
// with "ok" or "error: <why>". A last line without its newline counts too.
//
// Thread: a reader thread of its own from construction until the
// destructor, which stops it and waits for it; the owner destroys the
// reader before it unmounts the file system, so no command runs on a
// file system that is going. The thread reads descriptor 0 and writes
// descriptor 1 with read(2) and write(2), never through stdio: a thread
// blocked in a read of std::cin holds stdin's stream lock, and a C library
// whose exit() flushes every stream under its lock (glibc 2.41, Debian 13's)
// then waits for that thread for ever.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/camera/fakecam/CameraFs.h"

namespace fakecam {

class CommandReader {
public:
    explicit CommandReader(CameraFs& fs) : m_fs(fs) {
        if (::pipe2(m_stop, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "velunor-fakecam: no commands: pipe: %s\n", std::strerror(errno));
            return;
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~CommandReader() {
        if (!m_thread.joinable()) {
            return;
        }
        const char byte = 0;
        while (::write(m_stop[1], &byte, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

private:
    void Run() {
        std::string pending;
        for (;;) {
            pollfd fds[2] = {{0, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;  // the owner stops the reader
            }
            char buffer[4096];
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                if (!pending.empty()) {
                    Answer(pending);
                }
                return;  // the end of standard input
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                Answer(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }

    void Answer(const std::string& line) {
        const std::string error = m_fs.Command(line);
        const std::string answer = (error.empty() ? "ok" : "error: " + error) + "\n";
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::write(1, answer.data() + sent, answer.size() - sent);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    CameraFs& m_fs;
    int m_stop[2] = {-1, -1};  // the destructor writes to [1]; the thread polls [0]
    std::thread m_thread;
};

}  // namespace fakecam
