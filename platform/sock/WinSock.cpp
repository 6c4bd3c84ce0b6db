// The socket calls: argument checks, the handle table and the re-enabling
// of notifications around each system call.

#include "platform/sock/WinSock.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/sock/FaultHooks.h"
#include "platform/sock/Notifications.h"
#include "platform/sock/SocketTable.h"
#include "platform/sock/SysSocket.h"
#include "platform/win/ThreadCheck.h"
#include "platform/win/Window.h"

namespace ws {

using detail::Entry;
using detail::Fail;
using detail::Lookup;
using detail::Table;

namespace {

constexpr WORD HIGHEST_VERSION = MAKEWORD(2, 2);
constexpr WORD LOWEST_VERSION = MAKEWORD(1, 1);
// The layer queues at least this many pending connections, whatever
// backlog the caller asks for: with a smaller queue, viewers that connect
// together would wait for the system's connection retries (seconds).
constexpr int MIN_BACKLOG = 16;

// The error that an accept is to report in place of its success, or 0 for none. It is used up by
// one accept.
std::atomic<int> injectedAcceptFailure{0};

// Versions compare major first: the word holds the major in its low byte.
int VersionRank(WORD version) {
    // 2.2 ranks 2 * 256 + 2 = 514 and 1.1 ranks 257. Version 1.2, the word 0x0201, ranks 258 and
    // so stays below 2.0 at 512, although its plain word is the larger.
    return (version & 0xFF) * 256 + (version >> 8);
}

// Turns a shim result into the call's return value: the value itself, such as a byte count, or
// SOCKET_ERROR with the last error set. The cast loses nothing for byte counts, as the lengths
// asked for were ints.
int Finish(const sys::Result& result) {
    if (!result.Ok()) {
        return Fail(result.error);
    }
    return static_cast<int>(result.value);
}

// Sets the last error itself when it refuses, so callers only return their failure value.
// `address` is written only on success.
bool ReadAddress(const SOCKADDR* name, int length, sys::Address* address) {
    if (name == nullptr || length < static_cast<int>(sizeof(SOCKADDR_IN))) {
        Fail(WSAEFAULT);
        return false;
    }
    SOCKADDR_IN in{};
    // The copy avoids relying on the alignment and real type behind the caller's pointer.
    std::memcpy(&in, name, sizeof(in));
    if (in.sin_family != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return false;
    }
    *address = sys::Address{in.sin_addr.s_addr, in.sin_port};
    return true;
}

// An output address area: null is allowed (nothing is written), a short
// one is not.
bool AddressAreaFits(const SOCKADDR* name, const int* length) {
    if (name != nullptr && (length == nullptr || *length < static_cast<int>(sizeof(SOCKADDR_IN)))) {
        Fail(WSAEFAULT);
        return false;
    }
    return true;
}

// Relies on AddressAreaFits having passed before: with a name given, `length` is written without a
// check.
void WriteAddress(const sys::Address& address, SOCKADDR* name, int* length) {
    if (name == nullptr) {
        return;
    }
    SOCKADDR_IN in{};
    in.sin_family = AF_INET;
    in.sin_port = address.port;
    in.sin_addr.s_addr = address.ip;
    std::memcpy(name, &in, sizeof(in));
    *length = sizeof(in);
}

// A null buffer is accepted with length 0. Negative lengths must stop here, since the later cast
// to size_t would make them huge.
bool BufferFits(const char* buffer, int length) {
    if (length < 0 || (buffer == nullptr && length > 0)) {
        Fail(WSAEFAULT);
        return false;
    }
    return true;
}

// Takes over the descriptor. If the last WSACleanup came between creating the socket and this
// call, the descriptor is closed here, as no table entry would ever lead to it.
SOCKET AddEntry(std::shared_ptr<Entry> entry) {
    detail::SocketTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.uses == 0) {
        sys::Close(entry->fd);
        Fail(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    // The handle is chosen and stored under one lock, so two threads cannot be given the same one.
    const SOCKET s = table.NextHandle();
    table.entries.emplace(s, std::move(entry));
    return s;
}

int AddressCall(sys::Result (*call)(int, sys::Address*), SOCKET s, SOCKADDR* name, int* length) {
    auto entry = Lookup(s);
    if (!entry || !AddressAreaFits(name, length)) {
        return SOCKET_ERROR;
    }
    // AddressAreaFits lets a null name pass for calls where the address is optional; here it is
    // the whole purpose of the call.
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

// Returns its error directly, without setting the last error. A refused version still fills in the
// versions and description, but does not count as a use.
int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (data == nullptr) {
        return WSAEFAULT;
    }
    std::memset(data, 0, sizeof(*data));
    data->wHighVersion = HIGHEST_VERSION;
    std::strncpy(data->szDescription, "Velunor socket layer", WSADESCRIPTION_LEN);
    if (VersionRank(versionRequested) < VersionRank(LOWEST_VERSION)) {
        data->wVersion = LOWEST_VERSION;
        return WSAVERNOTSUPPORTED;
    }
    // Asking for 3.0 yields 2.2; anything from 1.1 to 2.2 is echoed back.
    data->wVersion = VersionRank(versionRequested) > VersionRank(HIGHEST_VERSION)
                         ? HIGHEST_VERSION
                         : versionRequested;
    std::strncpy(data->szSystemStatus, "Running", WSASYS_STATUS_LEN);
    std::lock_guard<std::mutex> lock(Table().mutex);
    ++Table().uses;
    return 0;
}

// Each successful WSAStartup needs one call here. The last one ends notifications and closes the
// sockets still open, making their handles invalid.
int WSACleanup() {
    detail::SocketTable& table = Table();
    std::vector<int> descriptors;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        if (table.uses == 0) {
            return Fail(WSANOTINITIALISED);
        }
        if (--table.uses > 0) {
            return 0;
        }
        for (auto& [s, entry] : table.entries) {
            // Each entry's notifications are forgotten before its descriptor is closed, because
            // the number may be reused at once.
            detail::ForgetLocked(s, *entry);
            descriptors.push_back(entry->fd);
        }
        table.entries.clear();
        detail::EndNotificationsLocked();
    }
    // Closing may block, so it waits until the mutex is released; by then the table no longer
    // holds these entries.
    for (int fd : descriptors) {
        sys::Close(fd);
    }
    return 0;
}

SOCKET socket(int af, int type, int protocol) {
    {
        // The lock covers only this check and not the system call below. AddEntry looks at the use
        // count again for that reason.
        std::lock_guard<std::mutex> lock(Table().mutex);
        if (Table().uses == 0) {
            Fail(WSANOTINITIALISED);
            return INVALID_SOCKET;
        }
    }
    if (af != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        Fail(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    const bool stream = type == SOCK_STREAM;
    // IPPROTO_UDP with SOCK_STREAM is refused, for example, while 0 takes the type's own protocol.
    if (protocol != 0 && protocol != (stream ? IPPROTO_TCP : IPPROTO_UDP)) {
        Fail(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    const sys::Result created = sys::Socket(stream);
    if (!created.Ok()) {
        Fail(created.error);
        return INVALID_SOCKET;
    }
    const int fd = static_cast<int>(created.value);
    if (!stream) {
        // Two full rounds of eight frame datagrams; the system's default
        // holds about four, so viewers in the higher slots would lose theirs.
        sys::RequestSendBuffer(fd, DATAGRAM_SEND_BUFFER);
    }
    return AddEntry(std::make_shared<Entry>(fd, stream));
}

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
    // Linux would give an unbound socket a random port on listen. A local port of 0 shows that no
    // bind took place, and the call is refused.
    if (!sys::LocalAddress(entry->fd, &local).Ok() || local.port == 0) {
        return Fail(WSAEINVAL);  // not bound
    }
    // A backlog of 5 becomes 16, while 128 is passed on as it is.
    const sys::Result result = sys::Listen(entry->fd, std::max(backlog, MIN_BACKLOG));
    if (result.Ok()) {
        detail::StreamStateChanged(s, *entry, detail::StreamState::Listening);
    }
    return Finish(result);
}

// Errors are gathered in `error` instead of returned at once, so that AfterAccept runs for a
// stream socket whatever the outcome. The last error is set after that, just before returning.
SOCKET accept(SOCKET s, SOCKADDR* address, int* addressLength) {
    auto entry = Lookup(s);
    if (!entry) {
        return INVALID_SOCKET;
    }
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
        // The new connection takes over the listener's blocking mode.
        accepted = sys::Accept(entry->fd, &peer, sys::IsNonBlocking(entry->fd));
        error = accepted.error;
        const int injected = injectedAcceptFailure.load();
        // Only a successful accept uses up the injected error. The exchange makes sure that, of
        // two threads that loaded the same value, one alone acts on it.
        if (accepted.Ok() && injected != 0 && injectedAcceptFailure.exchange(0) == injected) {
            // Lingering for zero seconds makes the close reset the connection, so the peer sees it
            // break off instead of ending normally.
            sys::SetLinger(static_cast<int>(accepted.value), true, 0);
            sys::Close(static_cast<int>(accepted.value));
            error = injected;
        }
    }
    if (entry->stream) {
        detail::AfterAccept(s, *entry, error);
    }
    if (error != 0) {
        Fail(error);
        return INVALID_SOCKET;
    }
    // The entry starts without a window or events; notifications for the connection need their own
    // WSAAsyncSelect.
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
    // A non-blocking connect under way counts as Connected already, though the call still returns
    // SOCKET_ERROR with WSAEWOULDBLOCK. Datagram sockets keep their state, as it only describes
    // streams.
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
    // MSG_PEEK is the one flag accepted; any other bit is refused before data is touched.
    if ((flags & ~MSG_PEEK) != 0) {
        return Fail(WSAEOPNOTSUPP);
    }
    const sys::Result result =
        sys::Receive(entry->fd, buffer, static_cast<std::size_t>(length), (flags & MSG_PEEK) != 0);
    // Runs after failed receives as well as successful ones. Finish comes last so that the last
    // error is the receive's own.
    detail::AfterReceive(*entry);
    return Finish(result);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    auto entry = Lookup(s);
    if (!entry || !BufferFits(buffer, length) || !AddressAreaFits(from, fromLength)) {
        return SOCKET_ERROR;
    }
    if (entry->stream) {
        // A stream has one fixed peer, so the call becomes a plain recv and `from` is not filled
        // in.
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
    // The buffer and the source address are already filled when this fails: for a 1500-byte
    // datagram and a 1000-byte buffer, the caller gets the first 1000 bytes along with
    // WSAEMSGSIZE.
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
    // Gets 0 after a success. A stream may accept fewer bytes than asked, and the returned count
    // tells the caller where to go on.
    detail::AfterSend(*entry, result.error);
    return Finish(result);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    auto entry = Lookup(s);
    if (!entry || !BufferFits(buffer, length)) {
        return SOCKET_ERROR;
    }
    // Without a target address, a datagram goes to the peer set by connect. For a stream the
    // address is ignored.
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
    // The shim treats any number beyond 0 and 1 as both directions, so a wrong one has to be
    // caught here.
    if (how < SD_RECEIVE || how > SD_BOTH) {
        return Fail(WSAEINVAL);
    }
    return Finish(sys::Shutdown(entry->fd, how));
}

// Removing the handle under the lock settles which thread owns the close. The local shared pointer
// keeps the entry alive for the steps after the erase.
int closesocket(SOCKET s) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        if (Table().entries.erase(s) == 0) {
            return Fail(WSAENOTSOCK);  // closed meanwhile by another thread
        }
        detail::ForgetLocked(s, *entry);
    }
    // Closed outside the lock, since a socket set to linger may block here.
    sys::Close(entry->fd);
    return 0;
}

int getsockname(SOCKET s, SOCKADDR* name, int* nameLength) {
    return AddressCall(sys::LocalAddress, s, name, nameLength);
}

int getpeername(SOCKET s, SOCKADDR* name, int* nameLength) {
    return AddressCall(sys::PeerAddress, s, name, nameLength);
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    // SO_LINGER carries a structure and is handled apart from the options that are a single int.
    if (level == SOL_SOCKET && name == SO_LINGER) {
        if (value == nullptr || length < static_cast<int>(sizeof(LINGER))) {
            return Fail(WSAEFAULT);
        }
        LINGER linger{};
        std::memcpy(&linger, value, sizeof(linger));
        return Finish(sys::SetLinger(entry->fd, linger.l_onoff != 0, linger.l_linger));
    }
    sys::Option option{};
    // Error and Type are known names but read-only, so setting them gives the same error as an
    // unknown option.
    if (!IntOption(level, name, &option) || option == sys::Option::Error ||
        option == sys::Option::Type) {
        return Fail(WSAENOPROTOOPT);
    }
    if (value == nullptr || length < static_cast<int>(sizeof(int))) {
        return Fail(WSAEFAULT);
    }
    int number = 0;
    std::memcpy(&number, value, sizeof(number));
    // Sizes keep their number; switches are reduced to 0 or 1, so that -1 for TCP_NODELAY is
    // passed on as 1.
    if (option == sys::Option::SendBuffer || option == sys::Option::ReceiveBuffer) {
        return Finish(sys::SetIntOption(entry->fd, option, number));
    }
    return Finish(sys::SetIntOption(entry->fd, option, number != 0 ? 1 : 0));
}

// `length` gives the room available and, on success, receives the size written: that of LINGER for
// SO_LINGER, otherwise that of an int.
int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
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
    // Answered from the entry's constant field; the rest ask the system. Reading SO_ERROR there
    // also clears the pending error.
    if (option == sys::Option::Type) {
        number = entry->stream ? SOCK_STREAM : SOCK_DGRAM;
    } else {
        const sys::Result result = sys::GetIntOption(entry->fd, option, &number);
        if (!result.Ok()) {
            return Fail(result.error);
        }
    }
    std::memcpy(value, &number, sizeof(number));
    *length = sizeof(number);
    return 0;
}

// Replaces the socket's whole registration; events do not add up over calls. Zero events cancel it
// and need neither a valid window nor an engine, but the socket is still left non-blocking.
int WSAAsyncSelect(SOCKET s, win::HWND window, win::UINT message, long events) {
    VELUNOR_ASSERT_MAIN_THREAD();
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (events != 0 && !win::IsWindow(window)) {
        return Fail(WSAEINVAL);
    }
    if (events != 0 && win::Engine() == nullptr) {
        return Fail(WSASYSNOTREADY);
    }
    // Done before the registration changes, so a failure leaves the previous one in force.
    const sys::Result blocking = sys::SetNonBlocking(entry->fd);
    if (!blocking.Ok()) {
        return Fail(blocking.error);
    }
    std::lock_guard<std::mutex> lock(Table().mutex);
    // The old watches go before the fields are overwritten. Clearing the posted flags lets the new
    // registration be notified without waiting for a re-enabling call owed to the old one.
    detail::RemoveWatchesLocked(*entry);
    entry->window = window;
    entry->message = message;
    entry->events = events;
    entry->acceptPosted = false;
    entry->readPosted = false;
    entry->writePosted = false;
    detail::InstallWatchesLocked(s, *entry);
    return 0;
}

// Datagram sockets have no connection to probe and are refused. All three numbers must be
// positive, so this cannot turn keep-alive off.
int SetKeepAlive(SOCKET s, int idleSeconds, int intervalSeconds, int probeCount) {
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    if (!entry->stream) {
        return Fail(WSAENOPROTOOPT);
    }
    if (idleSeconds <= 0 || intervalSeconds <= 0 || probeCount <= 0) {
        return Fail(WSAEINVAL);
    }
    return Finish(sys::SetKeepAlive(entry->fd, idleSeconds, intervalSeconds, probeCount));
}

// Arms a single failure for the next accept that would have succeeded, on whichever listener. A
// later call replaces a value not yet used, and 0 withdraws it.
void InjectAcceptFailure(int error) {
    injectedAcceptFailure.store(error);
}

}  // namespace ws
