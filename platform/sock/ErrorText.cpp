/*
 * Keeps the last socket error of each thread and turns error codes into readable text. The calls
 * of this layer store a code when they fail, and the program reads it back afterwards on the same
 * thread. DescribeError takes its code as an argument and does not touch the stored one.
 */
#include <string>

#include "platform/sock/WinSock.h"

namespace ws {

namespace {

// Per thread, so a failure on one thread does not overwrite the code another is about to read.
thread_local int lastError = 0;

}  // namespace

// Reading does not clear the code. A successful call may leave an older one in place, so the value
// has meaning only after a call has reported failure.
int WSAGetLastError() {
    return lastError;
}

void WSASetLastError(int error) {
    lastError = error;
}

std::string DescribeError(int error) {
    struct Text {
        int error;
        const char* text;
    };
    static constexpr Text texts[] = {
        {WSAEINTR, "interrupted"},
        {WSAEBADF, "bad descriptor"},
        {WSAEACCES, "permission denied"},
        {WSAEFAULT, "bad address or length"},
        {WSAEINVAL, "invalid argument"},
        {WSAEMFILE, "too many open files"},
        {WSAEWOULDBLOCK, "the operation would block"},
        {WSAEINPROGRESS, "an operation is in progress"},
        {WSAEALREADY, "the operation is already in progress"},
        {WSAENOTSOCK, "not a socket"},
        {WSAEDESTADDRREQ, "a destination address is required"},
        {WSAEMSGSIZE, "message too long"},
        {WSAEPROTOTYPE, "wrong protocol for the socket"},
        {WSAENOPROTOOPT, "unknown socket option"},
        {WSAEPROTONOSUPPORT, "protocol not supported"},
        {WSAESOCKTNOSUPPORT, "socket type not supported"},
        {WSAEOPNOTSUPP, "operation not supported"},
        {WSAEPFNOSUPPORT, "protocol family not supported"},
        {WSAEAFNOSUPPORT, "address family not supported"},
        {WSAEADDRINUSE, "address already in use"},
        {WSAEADDRNOTAVAIL, "address not available"},
        {WSAENETDOWN, "the network is down"},
        {WSAENETUNREACH, "the network is unreachable"},
        {WSAENETRESET, "the network dropped the connection"},
        {WSAECONNABORTED, "connection aborted"},
        {WSAECONNRESET, "connection reset by peer"},
        {WSAENOBUFS, "no buffer space available"},
        {WSAEISCONN, "already connected"},
        {WSAENOTCONN, "not connected"},
        {WSAESHUTDOWN, "the socket was shut down"},
        {WSAETIMEDOUT, "connection timed out"},
        {WSAECONNREFUSED, "connection refused"},
        {WSAEHOSTDOWN, "the host is down"},
        {WSAEHOSTUNREACH, "no route to host"},
        {WSASYSNOTREADY, "the socket layer is not ready"},
        {WSAVERNOTSUPPORTED, "socket library version not supported"},
        {WSANOTINITIALISED, "the socket library was not started"},
    };
    // A linear search is enough for a short table. A code without an entry still gives usable
    // text: 12345 becomes "socket error 12345".
    for (const Text& text : texts) {
        if (text.error == error) {
            return text.text;
        }
    }
    return "socket error " + std::to_string(error);
}

}  // namespace ws
