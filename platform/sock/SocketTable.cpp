/*
 * Holds the process's one socket table, hands out handle numbers and turns a handle into a shared
 * entry, which stays alive for its user even if another thread removes it from the table.
 */
#include "platform/sock/SocketTable.h"

namespace ws::detail {

namespace {

// Descriptors are below 2^30 on Linux (fs.nr_open cannot go higher).
constexpr SOCKET FIRST_HANDLE = 0x40000000u;
constexpr SOCKET LAST_HANDLE = 0x7FFFFFFCu;
constexpr SOCKET HANDLE_STEP = 4;

}  // namespace

// The caller must hold the table's mutex. Handles run from 0x40000004 to 0x7FFFFFFC, then start
// over, skipping those in use.
SOCKET SocketTable::NextHandle() {
    do {
        lastHandle = (lastHandle < FIRST_HANDLE || lastHandle >= LAST_HANDLE)
                         ? FIRST_HANDLE + HANDLE_STEP
                         : lastHandle + HANDLE_STEP;
    } while (entries.count(lastHandle) != 0);
    return lastHandle;
}

SocketTable& Table() {
    static SocketTable table;
    return table;
}

std::shared_ptr<Entry> Lookup(SOCKET s) {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.uses == 0) {
        Fail(WSANOTINITIALISED);
        return nullptr;
    }
    auto it = table.entries.find(s);
    if (it == table.entries.end()) {
        Fail(WSAENOTSOCK);
        return nullptr;
    }
    return it->second;
}

int Fail(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

}  // namespace ws::detail
