#pragma once
// The socket layer's table: the handles it gave out, the descriptor and
// state behind each, and the count of open uses (WSAStartup/WSACleanup).
//
// Threads: one mutex, Table().mutex, guards everything here and every
// field of every Entry except `fd` and `stream`, which never change. The
// mutex is never held across a call that may block.

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/sock/WinSock.h"
#include "platform/win/EventEngine.h"

namespace ws::detail {

enum class StreamState { Fresh, Listening, Connected };

struct Entry {
    Entry(int descriptor, bool isStream) : fd(descriptor), stream(isStream) {}

    const int fd;
    const bool stream;
    StreamState state = StreamState::Fresh;

    // The WSAAsyncSelect registration; events 0 when there is none.
    win::HWND window = nullptr;
    win::UINT message = 0;
    long events = 0;
    std::optional<win::EventEngine::WatchId> readWatch;
    std::optional<win::EventEngine::WatchId> writeWatch;
    // An event of that kind was posted and its re-enabling call (accept,
    // a receive, a failed send) has not come yet.
    bool acceptPosted = false;
    bool readPosted = false;
    bool writePosted = false;
    // The close event was posted (or the stream ended): no more reads.
    bool ended = false;
};

struct SocketTable {
    std::mutex mutex;
    int uses = 0;
    std::unordered_map<SOCKET, std::shared_ptr<Entry>> entries;
    SOCKET lastHandle = 0;

    // A handle no live socket holds: above every possible descriptor
    // number, stepping by 4 and wrapping only after about 268 million.
    SOCKET NextHandle();
};

SocketTable& Table();

// Finds the socket of a call: null with WSANOTINITIALISED before the first
// use, or with WSAENOTSOCK for an unknown handle (set as the last error).
std::shared_ptr<Entry> Lookup(SOCKET s);

// Sets the last error and gives the failure value of the call.
int Fail(int error);

}  // namespace ws::detail
