/*
 * Provides the socket interface with no networking behind it. Calls on sockets fail with
 * WSASYSNOTREADY as the last error, so callers go down their ordinary error paths. The last error
 * can still be set and read back.
 */
#include "platform/sock/WinSock.h"

namespace ws {
namespace {
// Kept per thread, so a failure on one thread does not overwrite the error another is about to
// read.
thread_local int lastError = 0;
int Fail() {
    lastError = WSASYSNOTREADY;
    return SOCKET_ERROR;
}
}  // namespace
// Returns the code itself and leaves the last error alone; the data structure is not filled in.
int WSAStartup(WORD, WSADATA*) {
    return WSASYSNOTREADY;
}
int WSACleanup() {
    return Fail();
}
int WSAGetLastError() {
    return lastError;
}
void WSASetLastError(int error) {
    lastError = error;
}
SOCKET socket(int, int, int) {
    Fail();
    return INVALID_SOCKET;
}
int bind(SOCKET, const SOCKADDR*, int) {
    return Fail();
}
int listen(SOCKET, int) {
    return Fail();
}
SOCKET accept(SOCKET, SOCKADDR*, int*) {
    Fail();
    return INVALID_SOCKET;
}
int connect(SOCKET, const SOCKADDR*, int) {
    return Fail();
}
int recv(SOCKET, char*, int, int) {
    return Fail();
}
int recvfrom(SOCKET, char*, int, int, SOCKADDR*, int*) {
    return Fail();
}
int send(SOCKET, const char*, int, int) {
    return Fail();
}
int sendto(SOCKET, const char*, int, int, const SOCKADDR*, int) {
    return Fail();
}
int shutdown(SOCKET, int) {
    return Fail();
}
int closesocket(SOCKET) {
    return Fail();
}
int getsockname(SOCKET, SOCKADDR*, int*) {
    return Fail();
}
int getpeername(SOCKET, SOCKADDR*, int*) {
    return Fail();
}
int setsockopt(SOCKET, int, int, const char*, int) {
    return Fail();
}
int getsockopt(SOCKET, int, int, char*, int*) {
    return Fail();
}
int WSAAsyncSelect(SOCKET, win::HWND, win::UINT, long) {
    return Fail();
}
int SetKeepAlive(SOCKET, int, int, int) {
    return Fail();
}
// The number is ignored: each error gets the same text.
std::string DescribeError(int) {
    return "not ready";
}
}  // namespace ws
