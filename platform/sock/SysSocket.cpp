/*
 * Wraps the Linux socket and timerfd calls for the rest of the socket layer, so that callers see
 * WSA error codes and plain Address values instead of errno and sockaddr_in. Most functions make
 * one system call and pass its return value through FromCall, which yields either the value or -1
 * with the error mapped by MapErrno. Addresses are converted by ToNative and FromNative on the way
 * in and out. Nothing is kept here between calls: the descriptor belongs to the caller, who ends
 * it with Close. The timer functions work as a set: create, arm, then drain after it fires.
 */
#include "platform/sock/SysSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sock/WsaErrors.h"

namespace ws::sys {

namespace {

// Several errno values share one WSA code. EINPROGRESS joins EAGAIN, so a non-blocking connect
// that has merely started reports WSAEWOULDBLOCK. EWOULDBLOCK has no case because on Linux it is
// the same number as EAGAIN, and a duplicate case would not compile. Zero must not be passed in:
// it would fall to the default and become WSAENETDOWN.
int MapErrno(int error) {
    switch (error) {
        case EINTR:
            return WSAEINTR;
        case EBADF:
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EAGAIN:
        case EINPROGRESS:
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EPFNOSUPPORT:
            return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
        case EPROTO:
            return WSAECONNABORTED;
        case ECONNRESET:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case EPIPE:
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            // ENETDOWN, ENONET and whatever else the network may say.
            return WSAENETDOWN;
    }
}

// errno is read here, so no other call that may change it can come between the system call and
// this function.
Result FromCall(long value) {
    if (value < 0) {
        return Result{-1, MapErrno(errno)};
    }
    return Result{value, 0};
}

// Port and address are copied without swapping bytes: an Address holds both in network order, as
// sockaddr_in does.
sockaddr_in ToNative(Address address) {
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_port = address.port;
    native.sin_addr.s_addr = address.ip;
    return native;
}

Address FromNative(const sockaddr_in& native) {
    return Address{native.sin_addr.s_addr, native.sin_port};
}

// The level starts as SOL_SOCKET and only NoDelay replaces it. The switch has no default, so a
// compiler can warn when a new Option lacks a case; a value outside the enum ends in false.
bool NativeOption(Option option, int* level, int* name) {
    *level = SOL_SOCKET;
    switch (option) {
        case Option::ReuseAddress:
            *name = SO_REUSEADDR;
            return true;
        case Option::KeepAlive:
            *name = SO_KEEPALIVE;
            return true;
        case Option::SendBuffer:
            *name = SO_SNDBUF;
            return true;
        case Option::ReceiveBuffer:
            *name = SO_RCVBUF;
            return true;
        case Option::Error:
            *name = SO_ERROR;
            return true;
        case Option::Type:
            *name = SO_TYPE;
            return true;
        case Option::NoDelay:
            *level = IPPROTO_TCP;
            *name = TCP_NODELAY;
            return true;
    }
    return false;
}

// Shared by LocalAddress and PeerAddress, whose system calls have the same signature. *address is
// written only on success.
Result AddressCall(int (*call)(int, sockaddr*, socklen_t*), int fd, Address* address) {
    sockaddr_in native{};
    socklen_t length = sizeof(native);
    Result result = FromCall(call(fd, reinterpret_cast<sockaddr*>(&native), &length));
    if (result.Ok()) {
        *address = FromNative(native);
    }
    return result;
}

}  // namespace

Result Socket(bool stream) {
    // SOCK_CLOEXEC takes effect as the socket is created, leaving no gap in which another thread
    // could start a program that inherits it.
    return FromCall(::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
}

void Close(int fd) {
    ::close(fd);
}

Result Bind(int fd, Address address) {
    const sockaddr_in native = ToNative(address);
    return FromCall(::bind(fd, reinterpret_cast<const sockaddr*>(&native), sizeof(native)));
}

Result Listen(int fd, int backlog) {
    return FromCall(::listen(fd, backlog));
}

Result Accept(int fd, Address* peer, bool nonBlocking) {
    sockaddr_in native{};
    socklen_t length = sizeof(native);
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so the mode has
    // to be asked for here. accept4 sets both flags in the same step as the accept.
    const int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    Result result = FromCall(::accept4(fd, reinterpret_cast<sockaddr*>(&native), &length, flags));
    if (result.Ok()) {
        *peer = FromNative(native);
    }
    return result;
}

Result Connect(int fd, Address address) {
    const sockaddr_in native = ToNative(address);
    return FromCall(::connect(fd, reinterpret_cast<const sockaddr*>(&native), sizeof(native)));
}

Result Receive(int fd, void* buffer, std::size_t length, bool peek) {
    return FromCall(::recv(fd, buffer, length, peek ? MSG_PEEK : 0));
}

Result ReceiveFrom(int fd, void* buffer, std::size_t length, bool peek, Address* from,
                   bool* truncated) {
    sockaddr_in native{};
    iovec piece{buffer, length};
    msghdr message{};
    message.msg_name = &native;
    message.msg_namelen = sizeof(native);
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    // recvmsg is used because it reports in msg_flags whether the datagram was cut short. A
    // 100-byte datagram read into a 40-byte buffer gives the value 40 and *truncated true.
    Result result = FromCall(::recvmsg(fd, &message, peek ? MSG_PEEK : 0));
    if (result.Ok()) {
        *from = FromNative(native);
        *truncated = (message.msg_flags & MSG_TRUNC) != 0;
    }
    return result;
}

Result Send(int fd, const void* buffer, std::size_t length) {
    // Without MSG_NOSIGNAL, sending on a stream whose connection is gone would raise SIGPIPE,
    // which by default ends the process. With it the call fails with EPIPE, reported as
    // WSAESHUTDOWN.
    return FromCall(::send(fd, buffer, length, MSG_NOSIGNAL));
}

Result SendTo(int fd, const void* buffer, std::size_t length, Address to) {
    const sockaddr_in native = ToNative(to);
    return FromCall(::sendto(fd, buffer, length, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&native), sizeof(native)));
}

Result Shutdown(int fd, int how) {
    // 0 stops receiving and 1 stops sending; any other number stops both.
    const int native = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    return FromCall(::shutdown(fd, native));
}

Result LocalAddress(int fd, Address* address) {
    return AddressCall(::getsockname, fd, address);
}

Result PeerAddress(int fd, Address* address) {
    return AddressCall(::getpeername, fd, address);
}

Result SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        // Passing -1 makes FromCall pick up the errno that fcntl has just set.
        return FromCall(-1);
    }
    // F_SETFL replaces the whole set of status flags, so the new flag is added to those read
    // above.
    return FromCall(::fcntl(fd, F_SETFL, flags | O_NONBLOCK));
}

bool IsNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // A descriptor whose flags cannot be read counts as blocking.
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

Result SetIntOption(int fd, Option option, int value) {
    int level = 0;
    int name = 0;
    if (!NativeOption(option, &level, &name)) {
        return Result{-1, WSAENOPROTOOPT};
    }
    return FromCall(::setsockopt(fd, level, name, &value, sizeof(value)));
}

Result GetIntOption(int fd, Option option, int* value) {
    int level = 0;
    int name = 0;
    if (!NativeOption(option, &level, &name)) {
        return Result{-1, WSAENOPROTOOPT};
    }
    socklen_t length = sizeof(*value);
    Result result = FromCall(::getsockopt(fd, level, name, value, &length));
    // The value of SO_ERROR is itself an errno and needs mapping too. Zero means no error and is
    // left alone, since MapErrno would turn it into WSAENETDOWN.
    if (result.Ok() && option == Option::Error && *value != 0) {
        *value = MapErrno(*value);
    }
    return result;
}

Result SetLinger(int fd, bool on, int seconds) {
    const linger native{on ? 1 : 0, seconds};
    return FromCall(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &native, sizeof(native)));
}

Result GetLinger(int fd, bool* on, int* seconds) {
    linger native{};
    socklen_t length = sizeof(native);
    Result result = FromCall(::getsockopt(fd, SOL_SOCKET, SO_LINGER, &native, &length));
    if (result.Ok()) {
        *on = native.l_onoff != 0;
        *seconds = native.l_linger;
    }
    return result;
}

Result SetKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probeCount) {
    const int on = 1;
    // All four calls run, in this order, while the array is filled, and only then are the results
    // looked at. The first failure is the one returned, but the other settings may have taken
    // effect by then.
    const Result results[] = {
        FromCall(::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on))),
        FromCall(::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof(idleSeconds))),
        FromCall(::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds,
                              sizeof(intervalSeconds))),
        FromCall(::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probeCount, sizeof(probeCount))),
    };
    for (const Result& result : results) {
        if (!result.Ok()) {
            return result;
        }
    }
    return Result{};
}

Result SetTimeout(int fd, bool receive, std::uint32_t milliseconds) {
    timeval limit{};
    // 2500 milliseconds become 2 seconds and 500000 microseconds. To the system, 0 means no time
    // limit.
    limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
    limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return FromCall(
        ::setsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &limit, sizeof(limit)));
}

Result RequestSendBuffer(int fd, int bytes) {
    // The system reports twice what it set aside for the payload (the rest
    // is its bookkeeping), so a granted request reads back as 2 * bytes.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    int granted = 0;
    socklen_t length = sizeof(granted);
    Result result = FromCall(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &granted, &length));
    // A request for 1000000 that reads back as 400000 was granted only 200000, so the forced call
    // is tried. If that is refused, the first figure stands.
    if (result.Ok() && granted / 2 < bytes) {
        // Capped by net.core.wmem_max: a process with CAP_NET_ADMIN may
        // go beyond it.
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) == 0) {
            result = FromCall(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &granted, &length));
        }
    }
    if (result.Ok()) {
        // On success the value is the system's doubled figure, not the payload size.
        result.value = granted;
    }
    return result;
}

Probe ProbeRead(int fd) {
    char byte = 0;
    // MSG_PEEK leaves the byte for the real receive call. MSG_DONTWAIT applies to this call alone,
    // so a blocking socket can be probed without waiting.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        return Probe{ReadState::Data, 0};
    }
    if (n == 0) {
        // A stream at its end, or an empty datagram (which is data).
        int type = 0;
        socklen_t length = sizeof(type);
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
        // If the type could not be read it is still 0, and the answer is End.
        return Probe{type == SOCK_DGRAM ? ReadState::Data : ReadState::End, 0};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return Probe{ReadState::Nothing, 0};
    }
    return Probe{ReadState::Failed, MapErrno(errno)};
}

Result TimerCreate() {
    // The monotonic clock keeps a pause at its length when the system's time is changed.
    // TFD_NONBLOCK lets TimerDrain return at once when the timer has not fired.
    return FromCall(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
}

void TimerArm(int fd, int milliseconds) {
    // The interval stays zero, so the timer fires once for each arming. 1500 milliseconds become 1
    // second and 500000000 nanoseconds; 0 disarms the timer. Arming again replaces the earlier
    // setting.
    itimerspec when{};
    when.it_value.tv_sec = milliseconds / 1000;
    when.it_value.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::timerfd_settime(fd, 0, &when, nullptr);
}

void TimerDrain(int fd) {
    std::uint64_t expiries = 0;
    // Reading takes the expiry count, after which the descriptor is no longer readable; without
    // this a level-triggered watch would keep reporting it. A timerfd read needs a buffer of at
    // least 8 bytes. The count is not used, and neither is a failure when nothing has expired.
    [[maybe_unused]] const ssize_t n = ::read(fd, &expiries, sizeof(expiries));
}

}  // namespace ws::sys
