/*
 * Checks the arguments of the socket calls and converts between callers' address areas and the
 * system layer's addresses. The checks set the last error themselves, so a caller that gets false
 * just returns its failure value. An output area has to pass AddressAreaFits before WriteAddress,
 * which writes through the length pointer without testing it again.
 */
#include "platform/sock/CallSupport.h"

#include <cstring>
#include <mutex>

namespace ws::detail {

int Finish(const sys::Result& result) {
    if (!result.Ok()) {
        return Fail(result.error);
    }
    return static_cast<int>(result.value);
}

bool ReadAddress(const SOCKADDR* name, int length, sys::Address* address) {
    if (name == nullptr || length < static_cast<int>(sizeof(SOCKADDR_IN))) {
        Fail(WSAEFAULT);
        return false;
    }
    SOCKADDR_IN in{};
    // Copying into a local structure makes the read independent of the alignment of the caller's
    // memory.
    std::memcpy(&in, name, sizeof(in));
    if (in.sin_family != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return false;
    }
    *address = sys::Address{in.sin_addr.s_addr, in.sin_port};
    return true;
}

bool AddressAreaFits(const SOCKADDR* name, const int* length) {
    if (name != nullptr && (length == nullptr || *length < static_cast<int>(sizeof(SOCKADDR_IN)))) {
        Fail(WSAEFAULT);
        return false;
    }
    return true;
}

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

bool BufferFits(const char* buffer, int length) {
    if (length < 0 || (buffer == nullptr && length > 0)) {
        Fail(WSAEFAULT);
        return false;
    }
    return true;
}

SOCKET AddEntry(std::shared_ptr<Entry> entry) {
    detail::SocketTable& table = Table();
    // One lock covers the test of the use count and the insertion, so no change made under the
    // mutex can come between them.
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.uses == 0) {
        sys::Close(entry->fd);
        Fail(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    const SOCKET s = table.NextHandle();
    table.entries.emplace(s, std::move(entry));
    return s;
}

}  // namespace ws::detail
