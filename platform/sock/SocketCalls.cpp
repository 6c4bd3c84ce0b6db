// The socket calls on a socket: binding, listening, accepting, connecting,
// receiving, sending, shutting down and addresses, each with its argument
// checks and the re-enabling of notifications around the system call.

#include "platform/sock/WinSock.h"

#include <algorithm>
#include <atomic>

#include "platform/sock/CallSupport.h"
#include "platform/sock/FaultHooks.h"
#include "platform/sock/Notifications.h"

namespace ws {

using detail::AddEntry;
using detail::AddressAreaFits;
using detail::BufferFits;
using detail::Entry;
using detail::Fail;
using detail::Finish;
using detail::Lookup;
using detail::ReadAddress;
using detail::WriteAddress;

namespace {

// The layer queues at least this many pending connections, whatever
// backlog the caller asks for: with a smaller queue, viewers that connect
// together would wait for the system's connection retries (seconds).
constexpr int MIN_BACKLOG = 16;

// The error armed for a coming accept; 0 means none.
std::atomic<int> injectedAcceptFailure{0};

// The common body of getsockname and getpeername, which differ only in the system call passed in.
// AddressAreaFits accepts a null name, as accept needs, so null is refused separately here.
int AddressCall(sys::Result (*call)(int, sys::Address*), SOCKET s, SOCKADDR* name, int* length) {
    auto entry = Lookup(s);
    if (!entry || !AddressAreaFits(name, length)) {
        return SOCKET_ERROR;
    }
    if (name == nullptr) {
        return Fail(WSAEFAULT);
    }
    sys::Address address;
    const sys::Result result = call(entry->fd, &address);
    if (!result.Ok()) {
        return Fail(result.error);
    }
    WriteAddress(address, name, length);
    return 0;
}

}  // namespace

int bind(SOCKET s, const SOCKADDR* name, int nameLength) {
    auto entry = Lookup(s);
    sys::Address address;
    if (!entry || !ReadAddress(name, nameLength, &address)) {
        return SOCKET_ERROR;
    }
    if (entry->stream) {
        // Lets a restarted listener take a port whose old connections
        // linger in TIME_WAIT; a socket listening on the port still wins.
        sys::SetIntOption(entry->fd, sys::Option::ReuseAddress, 1);
    }
    return Finish(sys::Bind(entry->fd, address));
}

int listen(SOCKET s, int backlog) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (!entry->stream) {
        return Fail(WSAEOPNOTSUPP);
    }
    sys::Address local;
    // A local port of 0 is taken to mean that bind has not succeeded yet.
    if (!sys::LocalAddress(entry->fd, &local).Ok() || local.port == 0) {
        return Fail(WSAEINVAL);  // not bound
    }
    // A backlog of 5, or a negative one, becomes 16; 50 stays 50.
    const sys::Result result = sys::Listen(entry->fd, std::max(backlog, MIN_BACKLOG));
    if (result.Ok()) {
        // Done only on success. It records the state that accept checks, and installs the read
        // watch if the socket is already registered for events.
        detail::StreamStateChanged(s, *entry, detail::StreamState::Listening);
    }
    return Finish(result);
}

SOCKET accept(SOCKET s, SOCKADDR* address, int* addressLength) {
    auto entry = Lookup(s);
    if (!entry) {
        return INVALID_SOCKET;
    }
    // Failures are collected in this variable instead of returning at once, so that a stream
    // always passes through AfterAccept. A bad address area, for example, would otherwise leave
    // the listener's watch off and its pending connection unannounced.
    int error = 0;
    sys::Address peer;
    sys::Result accepted{};
    if (!entry->stream) {
        error = WSAEOPNOTSUPP;
    } else if (entry->state != detail::StreamState::Listening) {
        error = WSAEINVAL;
    } else if (!AddressAreaFits(address, addressLength)) {
        error = WSAEFAULT;
    } else {
        accepted = sys::Accept(entry->fd, &peer, sys::IsNonBlocking(entry->fd));
        error = accepted.error;
        const int injected = injectedAcceptFailure.load();
        // The test for a taken connection comes first, which keeps the failure armed while nothing
        // is pending. The exchange lets one caller use it up when several threads accept together.
        if (accepted.Ok() && injected != 0 && injectedAcceptFailure.exchange(0) == injected) {
            // Lingering for zero seconds makes the close send a reset instead of an orderly end.
            sys::SetLinger(static_cast<int>(accepted.value), true, 0);
            sys::Close(static_cast<int>(accepted.value));
            error = injected;
        }
    }
    if (entry->stream) {
        detail::AfterAccept(s, *entry, error);
    }
    // The last error is set after the notification work, so nothing done there can replace it.
    if (error != 0) {
        Fail(error);
        return INVALID_SOCKET;
    }
    // The new socket is connected from the start. No watches are installed for it here; they come
    // when the program registers it with WSAAsyncSelect.
    auto connection = std::make_shared<Entry>(static_cast<int>(accepted.value), true);
    connection->state = detail::StreamState::Connected;
    const SOCKET c = AddEntry(std::move(connection));
    // On failure AddEntry has already closed the descriptor and set the error, and the caller's
    // address area stays untouched.
    if (c != INVALID_SOCKET) {
        WriteAddress(peer, address, addressLength);
    }
    return c;
}

int connect(SOCKET s, const SOCKADDR* name, int nameLength) {
    auto entry = Lookup(s);
    sys::Address address;
    if (!entry || !ReadAddress(name, nameLength, &address)) {
        return SOCKET_ERROR;
    }
    const sys::Result result = sys::Connect(entry->fd, address);
    // A non-blocking connect normally ends in WSAEWOULDBLOCK while the attempt goes on. It counts
    // as connected here, because the watches must exist to report how the attempt ends. The caller
    // still gets the error from Finish.
    if (entry->stream && (result.Ok() || result.error == WSAEWOULDBLOCK)) {
        detail::StreamStateChanged(s, *entry, detail::StreamState::Connected);
    }
    return Finish(result);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    auto entry = Lookup(s);
    if (!entry || !BufferFits(buffer, length)) {
        return SOCKET_ERROR;
    }
    // MSG_PEEK is the one flag accepted, alone or not at all.
    if ((flags & ~MSG_PEEK) != 0) {
        return Fail(WSAEOPNOTSUPP);
    }
    const sys::Result result =
        sys::Receive(entry->fd, buffer, static_cast<std::size_t>(length), (flags & MSG_PEEK) != 0);
    // The watch comes back after the system call, whether that succeeded or not. After a peek the
    // data is still there, so a registered window gets another read event.
    detail::AfterReceive(*entry);
    return Finish(result);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    auto entry = Lookup(s);
    if (!entry || !BufferFits(buffer, length) || !AddressAreaFits(from, fromLength)) {
        return SOCKET_ERROR;
    }
    // A stream has one fixed peer, so the source area is checked but not filled in.
    if (entry->stream) {
        return recv(s, buffer, length, flags);
    }
    if ((flags & ~MSG_PEEK) != 0) {
        return Fail(WSAEOPNOTSUPP);
    }
    sys::Address source;
    bool truncated = false;
    const sys::Result result = sys::ReceiveFrom(entry->fd, buffer, static_cast<std::size_t>(length),
                                                (flags & MSG_PEEK) != 0, &source, &truncated);
    detail::AfterReceive(*entry);
    if (!result.Ok()) {
        return Fail(result.error);
    }
    WriteAddress(source, from, fromLength);
    // The source is written before this failure, so the caller learns who sent the datagram. A
    // 600-byte datagram read into 512 bytes thus gives WSAEMSGSIZE, not a count.
    if (truncated) {
        return Fail(WSAEMSGSIZE);
    }
    return static_cast<int>(result.value);
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    auto entry = Lookup(s);
    if (!entry || !BufferFits(buffer, length)) {
        return SOCKET_ERROR;
    }
    if (flags != 0) {
        return Fail(WSAEOPNOTSUPP);
    }
    const sys::Result result = sys::Send(entry->fd, buffer, static_cast<std::size_t>(length));
    // Runs before the result is returned, so that a send that would block has its write watch on
    // again by the time the program learns of it.
    detail::AfterSend(*entry, result.error);
    return Finish(result);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    auto entry = Lookup(s);
    if (!entry || !BufferFits(buffer, length)) {
        return SOCKET_ERROR;
    }
    // A stream ignores the destination. A datagram socket without one relies on the peer set by an
    // earlier connect.
    if (entry->stream || to == nullptr) {
        return send(s, buffer, length, flags);
    }
    sys::Address address;
    if (!ReadAddress(to, toLength, &address)) {
        return SOCKET_ERROR;
    }
    if (flags != 0) {
        return Fail(WSAEOPNOTSUPP);
    }
    const sys::Result result =
        sys::SendTo(entry->fd, buffer, static_cast<std::size_t>(length), address);
    detail::AfterSend(*entry, result.error);
    return Finish(result);
}

int shutdown(SOCKET s, int how) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    // The test relies on the three values being consecutive, from SD_RECEIVE to SD_BOTH.
    if (how < SD_RECEIVE || how > SD_BOTH) {
        return Fail(WSAEINVAL);
    }
    // The entry's state and watches stay as they are, so the peer's end can still be reported, and
    // the handle remains valid until it is closed.
    return Finish(sys::Shutdown(entry->fd, how));
}

int getsockname(SOCKET s, SOCKADDR* name, int* nameLength) {
    return AddressCall(sys::LocalAddress, s, name, nameLength);
}

int getpeername(SOCKET s, SOCKADDR* name, int* nameLength) {
    return AddressCall(sys::PeerAddress, s, name, nameLength);
}

// A second call replaces an error that has not been used yet; the two do not queue.
void InjectAcceptFailure(int error) {
    injectedAcceptFailure.store(error);
}

}  // namespace ws
