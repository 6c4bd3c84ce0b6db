#pragma once
// The socket layer's thin shim over the POSIX calls. Its header is free of
// POSIX names so that the layer's own constants (AF_INET, SOL_SOCKET, ...)
// never meet the system's macros of the same names; only SysSocket.cpp
// includes the system headers.
//
// Every call returns a Result: a value of 0 or more on success, or -1 with
// the Windows Sockets error number that the errno maps to.
//
// Threads: any thread: each call is the system call on the descriptor it
// is given.

#include <cstddef>
#include <cstdint>

namespace ws::sys {

struct Result {
    long value = 0;
    int error = 0;  // 0 on success

    bool Ok() const { return error == 0; }
};

// An IPv4 address and port, both in network byte order.
struct Address {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

enum class Option { ReuseAddress, KeepAlive, SendBuffer, ReceiveBuffer, Error, Type, NoDelay };

// What a socket's receive side holds, seen without taking anything.
enum class ReadState {
    Nothing,  // no data, no end (a wake-up without cause)
    Data,     // bytes or a datagram wait
    End,      // the peer closed: no more data will come
    Failed,   // an error waits (a reset connection, a keep-alive time-out)
};
struct Probe {
    ReadState state = ReadState::Nothing;
    int error = 0;  // with Failed
};

Result Socket(bool stream);  // close-on-exec, blocking
void Close(int fd);
Result Bind(int fd, Address address);
Result Listen(int fd, int backlog);
Result Accept(int fd, Address* peer, bool nonBlocking);
Result Connect(int fd, Address address);
Result Receive(int fd, void* buffer, std::size_t length, bool peek);
// `truncated` tells whether the datagram was longer than the buffer.
Result ReceiveFrom(int fd, void* buffer, std::size_t length, bool peek, Address* from,
                   bool* truncated);
Result Send(int fd, const void* buffer, std::size_t length);
Result SendTo(int fd, const void* buffer, std::size_t length, Address to);
Result Shutdown(int fd, int how);  // 0 receive, 1 send, 2 both
Result LocalAddress(int fd, Address* address);
Result PeerAddress(int fd, Address* address);
Result SetNonBlocking(int fd);
bool IsNonBlocking(int fd);

Result SetIntOption(int fd, Option option, int value);
Result GetIntOption(int fd, Option option, int* value);
Result SetLinger(int fd, bool on, int seconds);
Result GetLinger(int fd, bool* on, int* seconds);
Result SetKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probeCount);
// How long a blocking receive (and accept) or send may wait; 0: for ever.
Result SetTimeout(int fd, bool receive, std::uint32_t milliseconds);
// Asks for a send buffer of `bytes`, beyond the system's cap where the
// process may; the result is what the system then reports.
Result RequestSendBuffer(int fd, int bytes);

Probe ProbeRead(int fd);

// A one-shot timer descriptor (readable when it has expired).
Result TimerCreate();
void TimerArm(int fd, int milliseconds);
void TimerDrain(int fd);

}  // namespace ws::sys
