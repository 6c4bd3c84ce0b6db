#pragma once
// What the socket calls share: reading and writing the callers' address
// areas and buffers, turning a system result into the call's return value,
// and adding a new socket to the table. For platform/sock only.
//
// Threads: any thread (the table's mutex is taken where the table is used).

#include <memory>

#include "platform/sock/SocketTable.h"
#include "platform/sock/SysSocket.h"
#include "platform/sock/WinSock.h"

namespace ws::detail {

// The call's return value: the result's value, or SOCKET_ERROR with its
// error as the last error.
int Finish(const sys::Result& result);
// Reads a caller's IPv4 address; false (WSAEFAULT, WSAEAFNOSUPPORT set) when
// it is short or of another family.
bool ReadAddress(const SOCKADDR* name, int length, sys::Address* address);
// An output address area: null is allowed (nothing is written), a short
// one is not (WSAEFAULT).
bool AddressAreaFits(const SOCKADDR* name, const int* length);
// Writes the address into a caller's area (nothing when it is null).
void WriteAddress(const sys::Address& address, SOCKADDR* name, int* length);
// A caller's buffer: a length of 0 or more, and memory behind it (WSAEFAULT).
bool BufferFits(const char* buffer, int length);
// Gives the new socket its handle; INVALID_SOCKET (the descriptor closed,
// WSANOTINITIALISED) when the library has no use open.
SOCKET AddEntry(std::shared_ptr<Entry> entry);

}  // namespace ws::detail
