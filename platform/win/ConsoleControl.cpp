/*
 * Turns SIGINT, SIGHUP and SIGTERM into console control events for registered handlers. The signal
 * handler only writes the signal's number to a pipe; the event engine watches the read end and
 * runs the handlers from there, outside signal context, the newest first until one returns
 * non-zero. If none does, the signal's default action follows. Pipe, watch and signal dispositions
 * exist only while at least one handler is registered.
 */
#include "platform/win/ConsoleControl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/win/EventEngine.h"

namespace win {

namespace {

// A signal added here also needs a case in EventOf, or it is reported as CTRL_SHUTDOWN_EVENT.
constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

// The pipe's write end, for the signal handler (which may read nothing
// else); -1 while no handler is installed.
volatile sig_atomic_t g_writeFd = -1;

// The rest belongs to the main thread.
struct State {
    std::vector<PHANDLER_ROUTINE> handlers;  // the last added is asked first
    int readFd = -1;
    EventEngine::WatchId watch = 0;
    EventEngine* engine = nullptr;
};

State& TheState() {
    static State state;
    return state;
}

extern "C" void OnSignal(int signal) {
    // The signal may interrupt code that is about to read errno, and write can change it.
    const int saved = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // The pipe is non-blocking, so a full one makes write fail instead of hanging the
        // interrupted thread.
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    errno = saved;
}

DWORD EventOf(int signal) {
    switch (signal) {
        case SIGINT:
            return CTRL_C_EVENT;
        case SIGHUP:
            return CTRL_CLOSE_EVENT;
        default:
            return CTRL_SHUTDOWN_EVENT;
    }
}

void SetDisposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (const int signal : kSignals) {
        sigaction(signal, &action, nullptr);
    }
}

// No handler took the event: the signal's own action, which ends the
// process.
void DefaultAction(int signal) {
    SetDisposition(SIG_DFL);
    raise(signal);
}

void RunHandlers() {
    State& state = TheState();
    unsigned char signals[64];
    for (;;) {
        const ssize_t n = read(state.readFd, signals, sizeof(signals));
        // A drained pipe gives -1 and ends the loop. So does the readFd of -1 left when a handler
        // removed the last registration.
        if (n <= 0) {
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // A copy: a handler may remove itself.
            const std::vector<PHANDLER_ROUTINE> handlers = state.handlers;
            const bool handled =
                std::any_of(handlers.rbegin(), handlers.rend(),
                            [&](PHANDLER_ROUTINE h) { return h(EventOf(signals[i])) != FALSE; });
            if (!handled) {
                DefaultAction(signals[i]);
            }
        }
    }
}

bool Install(State& state) {
    state.engine = Engine();
    if (state.engine == nullptr) {
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    state.readFd = fds[0];
    g_writeFd = fds[1];
    state.watch = state.engine->AddWatch(state.readFd, EventEngine::Watch::Read, RunHandlers);
    // Comes last, so that the pipe and its watch are ready before the first signal can arrive.
    SetDisposition(OnSignal);
    return true;
}

void Uninstall(State& state) {
    SetDisposition(SIG_DFL);
    const int writeFd = g_writeFd;
    // Cleared before the close, so OnSignal finds -1 rather than a closed descriptor's number.
    g_writeFd = -1;
    state.engine->RemoveWatch(state.watch);
    close(writeFd);
    close(state.readFd);
    state.readFd = -1;
    state.engine = nullptr;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (handler == nullptr) {
        return FALSE;
    }
    State& state = TheState();
    if (add != FALSE) {
        // Only the first handler installs; if that fails, the handler is not added.
        if (state.handlers.empty() && !Install(state)) {
            return FALSE;
        }
        state.handlers.push_back(handler);
        return TRUE;
    }
    const auto it = std::find(state.handlers.rbegin(), state.handlers.rend(), handler);
    if (it == state.handlers.rend()) {
        return FALSE;
    }
    // Converts the reverse iterator to a forward one for the same element. With handlers A, B, A,
    // removing A erases index 2, the latest added, and leaves the first.
    state.handlers.erase(std::next(it).base());
    if (state.handlers.empty()) {
        Uninstall(state);
    }
    return TRUE;
}

}  // namespace win
