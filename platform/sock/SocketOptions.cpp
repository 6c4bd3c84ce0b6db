// Socket options: setsockopt, getsockopt and the layer's SetKeepAlive.

#include <cstring>

#include "platform/sock/CallSupport.h"
#include "platform/sock/WinSock.h"

namespace ws {

using detail::Fail;
using detail::Finish;
using detail::Lookup;

namespace {

// Finds the option behind a level and name pair, for the options that travel as a plain int. It
// leaves *option alone when it returns false. SO_LINGER and the time-outs have other value
// layouts, so setsockopt deals with them before it comes here.
bool IntOption(int level, int name, sys::Option* option) {
    if (level == SOL_SOCKET) {
        switch (name) {
            case SO_REUSEADDR:
                *option = sys::Option::ReuseAddress;
                return true;
            case SO_KEEPALIVE:
                *option = sys::Option::KeepAlive;
                return true;
            case SO_SNDBUF:
                *option = sys::Option::SendBuffer;
                return true;
            case SO_RCVBUF:
                *option = sys::Option::ReceiveBuffer;
                return true;
            case SO_ERROR:
                *option = sys::Option::Error;
                return true;
            case SO_TYPE:
                *option = sys::Option::Type;
                return true;
            default:
                return false;
        }
    }
    if (level == IPPROTO_TCP && name == TCP_NODELAY) {
        *option = sys::Option::NoDelay;
        return true;
    }
    return false;
}

}  // namespace

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (level == SOL_SOCKET && name == SO_LINGER) {
        if (value == nullptr || length < static_cast<int>(sizeof(LINGER))) {
            return Fail(WSAEFAULT);
        }
        LINGER linger{};
        // Copied rather than cast, because the caller's char pointer need not be aligned for a
        // LINGER.
        std::memcpy(&linger, value, sizeof(linger));
        return Finish(sys::SetLinger(entry->fd, linger.l_onoff != 0, linger.l_linger));
    }
    // The time-outs arrive as a DWORD of milliseconds; sys::SetTimeout splits that into the
    // seconds and microseconds the system takes.
    if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
        if (value == nullptr || length < static_cast<int>(sizeof(DWORD))) {
            return Fail(WSAEFAULT);
        }
        DWORD milliseconds = 0;
        std::memcpy(&milliseconds, value, sizeof(milliseconds));
        return Finish(sys::SetTimeout(entry->fd, name == SO_RCVTIMEO, milliseconds));
    }
    sys::Option option{};
    // IntOption knows SO_ERROR and SO_TYPE for getsockopt's sake; they can only be read, so
    // setting them is refused here. The name is checked before the buffer: an unknown option with
    // a null value gives WSAENOPROTOOPT, not WSAEFAULT.
    if (!IntOption(level, name, &option) || option == sys::Option::Error ||
        option == sys::Option::Type) {
        return Fail(WSAENOPROTOOPT);
    }
    if (value == nullptr || length < static_cast<int>(sizeof(int))) {
        return Fail(WSAEFAULT);
    }
    int number = 0;
    std::memcpy(&number, value, sizeof(number));
    // Buffer sizes go through as given. The options left after this are switches, where any
    // nonzero value means on: 5 is passed on as 1.
    if (option == sys::Option::SendBuffer || option == sys::Option::ReceiveBuffer) {
        return Finish(sys::SetIntOption(entry->fd, option, number));
    }
    return Finish(sys::SetIntOption(entry->fd, option, number != 0 ? 1 : 0));
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    // Here the pointers are checked before the option, so a null one gives WSAEFAULT even for an
    // unknown name.
    if (value == nullptr || length == nullptr) {
        return Fail(WSAEFAULT);
    }
    if (level == SOL_SOCKET && name == SO_LINGER) {
        if (*length < static_cast<int>(sizeof(LINGER))) {
            return Fail(WSAEFAULT);
        }
        bool on = false;
        int seconds = 0;
        const sys::Result result = sys::GetLinger(entry->fd, &on, &seconds);
        if (!result.Ok()) {
            return Fail(result.error);
        }
        const LINGER linger{static_cast<std::uint16_t>(on ? 1 : 0),
                            static_cast<std::uint16_t>(seconds)};
        std::memcpy(value, &linger, sizeof(linger));
        *length = sizeof(linger);
        return 0;
    }
    sys::Option option{};
    if (!IntOption(level, name, &option)) {
        return Fail(WSAENOPROTOOPT);
    }
    if (*length < static_cast<int>(sizeof(int))) {
        return Fail(WSAEFAULT);
    }
    int number = 0;
    // Answered from the table entry, whose stream flag never changes, without asking the system.
    if (option == sys::Option::Type) {
        number = entry->stream ? SOCK_STREAM : SOCK_DGRAM;
    } else {
        // For SO_ERROR the number comes back already turned into a WSA code, and reading it clears
        // the socket's pending error.
        const sys::Result result = sys::GetIntOption(entry->fd, option, &number);
        if (!result.Ok()) {
            return Fail(result.error);
        }
    }
    std::memcpy(value, &number, sizeof(number));
    *length = sizeof(number);
    return 0;
}

int SetKeepAlive(SOCKET s, int idleSeconds, int intervalSeconds, int probeCount) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (!entry->stream) {
        return Fail(WSAENOPROTOOPT);
    }
    // Refused before the first system call, so bad numbers leave the socket's settings as they
    // were.
    if (idleSeconds <= 0 || intervalSeconds <= 0 || probeCount <= 0) {
        return Fail(WSAEINVAL);
    }
    return Finish(sys::SetKeepAlive(entry->fd, idleSeconds, intervalSeconds, probeCount));
}

}  // namespace ws
