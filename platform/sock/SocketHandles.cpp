// The socket library's uses and the socket handles: WSAStartup, WSACleanup,
// socket and closesocket.

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sock/CallSupport.h"
#include "platform/sock/Notifications.h"
#include "platform/sock/WinSock.h"

namespace ws {

using detail::AddEntry;
using detail::Entry;
using detail::Fail;
using detail::Lookup;
using detail::Table;

namespace {

constexpr WORD HIGHEST_VERSION = MAKEWORD(2, 2);
// Requests below this version are refused, while requests above the highest one are lowered to it
// instead.
constexpr WORD LOWEST_VERSION = MAKEWORD(1, 1);

// Versions compare major first: the word holds the major in its low byte.
int VersionRank(WORD version) {
    // Version 1.2 is the word 0x0201 and ranks 1 * 256 + 2 = 258; version 2.0 is 0x0002 and ranks
    // 512. Compared as plain words, 1.2 would come out higher.
    return (version & 0xFF) * 256 + (version >> 8);
}

}  // namespace

// Gives its error as the return value and leaves the last error alone. Only a successful call
// counts as a use that a WSACleanup must balance.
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
    // A request for 3.0 is answered with 2.2, one for 2.0 with 2.0 itself.
    data->wVersion = VersionRank(versionRequested) > VersionRank(HIGHEST_VERSION)
                         ? HIGHEST_VERSION
                         : versionRequested;
    std::strncpy(data->szSystemStatus, "Running", WSASYS_STATUS_LEN);
    std::lock_guard<std::mutex> lock(Table().mutex);
    ++Table().uses;
    return 0;
}

// Only the call that brings the use count to zero tears the table down; earlier ones just count.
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
            // Notifications are dropped while the entry is still in the table and its descriptor
            // still open.
            detail::ForgetLocked(s, *entry);
            descriptors.push_back(entry->fd);
        }
        table.entries.clear();
        detail::EndNotificationsLocked();
    }
    // The descriptors were collected so that closing, which may block, happens after the mutex is
    // released.
    for (int fd : descriptors) {
        sys::Close(fd);
    }
    return 0;
}

SOCKET socket(int af, int type, int protocol) {
    {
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
    // Protocol 0 lets the type decide; otherwise TCP must go with a stream and UDP with a datagram
    // socket.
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

// The erase under the lock decides which of two racing callers closes the descriptor. A second
// close could hit an unrelated file that was given the same number.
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
    sys::Close(entry->fd);
    return 0;
}

}  // namespace ws
