#pragma once
// Windows-Sockets-style calls over POSIX sockets, with socket events posted
// as window messages (WSAAsyncSelect).
//
// Handles: a SOCKET is a number from the layer's own table, never 0, never
// a descriptor number and not handed out again until hundreds of millions of
// others have been, so a message that names a closed socket never reaches a
// new one. A call on an unknown handle fails with WSAENOTSOCK; any call
// before WSAStartup (or after the last WSACleanup) fails with
// WSANOTINITIALISED.
//
// Errors: a failing call returns SOCKET_ERROR (or INVALID_SOCKET) and leaves
// its Windows Sockets error number for WSAGetLastError, which is per thread.
// A call that succeeds leaves the last error as it was.
//
// Threads: the table is guarded by one mutex, so calls may come from any
// thread, but WSAAsyncSelect and every call on a socket registered with it
// are made on the main thread, where the notifications are made.

#include <cstdint>
#include <string>

#include "platform/sock/WsaErrors.h"
#include "platform/win/Types.h"

namespace ws {

using win::BYTE;
using win::DWORD;
using win::WORD;

// 32 bits wide, as the program stores it.
using SOCKET = std::uint32_t;
inline constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr std::uint32_t INADDR_ANY = 0x00000000u;
inline constexpr std::uint32_t INADDR_LOOPBACK = 0x7F000001u;

// shutdown
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr int SOMAXCONN = 0x7FFFFFFF;

// recv/recvfrom flags: 0 and MSG_PEEK are supported.
inline constexpr int MSG_OOB = 0x1;
inline constexpr int MSG_PEEK = 0x2;

// Socket events of WSAAsyncSelect.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// Socket options (setsockopt/getsockopt).
inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_KEEPALIVE = 0x0008;
inline constexpr int SO_LINGER = 0x0080;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_SNDTIMEO = 0x1005;  // a DWORD of milliseconds (0: none)
inline constexpr int SO_RCVTIMEO = 0x1006;  // a DWORD of milliseconds (0: none)
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int SO_TYPE = 0x1008;
inline constexpr int TCP_NODELAY = 0x0001;  // level IPPROTO_TCP

struct LINGER {
    std::uint16_t l_onoff;
    std::uint16_t l_linger;
};

// An IPv4 address, in network byte order.
struct IN_ADDR {
    std::uint32_t s_addr;
};

struct SOCKADDR {
    std::uint16_t sa_family;
    char sa_data[14];
};

// 16 bytes: family, port in network order, IPv4 address, 8 zero bytes.
struct SOCKADDR_IN {
    std::int16_t sin_family;
    std::uint16_t sin_port;
    IN_ADDR sin_addr;
    char sin_zero[8];
};

static_assert(sizeof(SOCKADDR) == 16);
static_assert(sizeof(SOCKADDR_IN) == 16);

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;      // the version the caller is to use
    WORD wHighVersion;  // the highest version the layer supports (2.2)
    std::uint16_t iMaxSockets;
    std::uint16_t iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
    return static_cast<WORD>(static_cast<WORD>(low) | static_cast<WORD>(high << 8));
}

constexpr std::uint16_t htons(std::uint16_t v) {
    return static_cast<std::uint16_t>(((v & 0x00FFu) << 8) | ((v & 0xFF00u) >> 8));
}
constexpr std::uint16_t ntohs(std::uint16_t v) {
    return htons(v);
}
constexpr std::uint32_t htonl(std::uint32_t v) {
    return ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) |
           ((v & 0xFF000000u) >> 24);
}
constexpr std::uint32_t ntohl(std::uint32_t v) {
    return htonl(v);
}

// The second parameter of a socket-event message: the event in the low and
// the error in the high 16 bits.
constexpr win::LPARAM WSAMAKESELECTREPLY(WORD event, WORD error) {
    return static_cast<win::LPARAM>(win::MAKELONG(event, error));
}
constexpr WORD WSAGETSELECTEVENT(win::LPARAM lParam) {
    return win::LOWORD(static_cast<std::uintptr_t>(lParam));
}
constexpr WORD WSAGETSELECTERROR(win::LPARAM lParam) {
    return win::HIWORD(static_cast<std::uintptr_t>(lParam));
}

// Begins a use of the layer. Uses are counted; each successful WSAStartup
// needs one WSACleanup. The layer supports versions 1.1 to 2.2: a request
// below 1.1 fails with WSAVERNOTSUPPORTED (returned, not left for
// WSAGetLastError), a higher one is served as 2.2. `data` null: WSAEFAULT.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Ends a use. The last one closes every socket still open.
// SOCKET_ERROR with WSANOTINITIALISED when no use is open.
int WSACleanup();

int WSAGetLastError();
void WSASetLastError(int error);

// AF_INET only; protocol 0 or the type's own. A datagram socket gets a send
// buffer of at least DATAGRAM_SEND_BUFFER bytes where the system allows it
// (getsockopt SO_SNDBUF tells what it granted).
SOCKET socket(int af, int type, int protocol);
// A stream socket is bound with SO_REUSEADDR (as a Windows listener can
// rebind a port whose old connections linger), which still fails while
// another socket listens on the port. Datagram sockets never share a port.
// Ports below 1024 without CAP_NET_BIND_SERVICE: WSAEACCES.
int bind(SOCKET s, const SOCKADDR* name, int nameLength);
int listen(SOCKET s, int backlog);
// The new socket has no event registration of its own and is non-blocking
// when the listener is.
SOCKET accept(SOCKET s, SOCKADDR* address, int* addressLength);
int connect(SOCKET s, const SOCKADDR* name, int nameLength);
int recv(SOCKET s, char* buffer, int length, int flags);
// A datagram longer than `length`: its first bytes and its source address
// are filled in, and the call returns SOCKET_ERROR with WSAEMSGSIZE.
int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
int send(SOCKET s, const char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
int shutdown(SOCKET s, int how);
// Stops the socket's notifications and frees its handle. A message already
// in a queue may still arrive and names a handle that is now unknown.
int closesocket(SOCKET s);
int getsockname(SOCKET s, SOCKADDR* name, int* nameLength);
int getpeername(SOCKET s, SOCKADDR* name, int* nameLength);
// SOL_SOCKET: SO_REUSEADDR, SO_KEEPALIVE, SO_LINGER (LINGER), SO_SNDBUF,
// SO_RCVBUF, SO_ERROR and SO_TYPE (get only), SO_SNDTIMEO and SO_RCVTIMEO
// (set only: a DWORD of milliseconds; a blocking call that waits longer
// fails with WSAEWOULDBLOCK; SO_RCVTIMEO bounds accept too); IPPROTO_TCP:
// TCP_NODELAY. Integer options take an int (a BOOL).
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);

// Makes the socket non-blocking and posts `message` to `window`
// (win::PostMessage) for each of the `events` that happens: wParam the
// socket, lParam WSAMAKESELECTREPLY(event, error). One event per message.
// - FD_ACCEPT: posted when a connection is pending; again only after the
//   next accept call. When accept fails for want of descriptors or buffers,
//   the event comes again after a short pause (RETRY_PAUSE_MS), never in a
//   busy loop.
// - FD_READ: posted when data is waiting; again only after the program has
//   called recv/recvfrom since the last one, and then only while data
//   remains.
// - FD_CLOSE: posted once, after the data has been read, when the peer has
//   closed; the error is WSAECONNRESET when it reset the connection.
// - FD_WRITE: posted once when the socket can first send, and again when
//   it can send after a send or sendto failed with WSAEWOULDBLOCK.
// FD_OOB and FD_CONNECT are accepted and never posted. A new call replaces
// the registration; events 0 cancels it (the socket stays non-blocking).
// The program itself uses neither FD_WRITE nor connect (the relay only
// listens and sends datagrams); the layer's tests hold both.
// Main thread only (checked: VELUNOR_ASSERT_MAIN_THREAD).
int WSAAsyncSelect(SOCKET s, win::HWND window, win::UINT message, long events);

// Layer extension: TCP keep-alive with the given timing (seconds) on a
// stream socket, so that a peer whose host vanished is noticed; the close
// event then carries the error (WSAETIMEDOUT).
int SetKeepAlive(SOCKET s, int idleSeconds, int intervalSeconds, int probeCount);

// What the layer asks the system for as a datagram socket's send buffer.
inline constexpr int DATAGRAM_SEND_BUFFER = 1 << 20;
// The pause before an accept event is posted again after accept failed
// for want of descriptors or buffers.
inline constexpr int RETRY_PAUSE_MS = 100;

// A short text for people: "address already in use", "permission denied".
std::string DescribeError(int error);

}  // namespace ws
