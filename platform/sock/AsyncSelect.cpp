// WSAAsyncSelect: a socket's registration for window-message events (the
// watches themselves are Notifications.cpp's).

#include <mutex>

#include "platform/sock/CallSupport.h"
#include "platform/sock/Notifications.h"
#include "platform/sock/WinSock.h"
#include "platform/win/ThreadCheck.h"
#include "platform/win/Window.h"

namespace ws {

using detail::Fail;
using detail::Lookup;
using detail::Table;

// A call replaces the socket's earlier registration as a whole; masks are not added together.
int WSAAsyncSelect(SOCKET s, win::HWND window, win::UINT message, long events) {
    VELUNOR_ASSERT_MAIN_THREAD();
    auto entry = Lookup(s);
    if (!entry) {
        return SOCKET_ERROR;
    }
    // An events value of 0 cancels the registration, so it needs neither a window nor an engine.
    if (events != 0 && !win::IsWindow(window)) {
        return Fail(WSAEINVAL);
    }
    if (events != 0 && win::Engine() == nullptr) {
        return Fail(WSASYSNOTREADY);
    }
    const sys::Result blocking = sys::SetNonBlocking(entry->fd);
    if (!blocking.Ok()) {
        return Fail(blocking.error);
    }
    std::lock_guard<std::mutex> lock(Table().mutex);
    // The old watches must go first, because InstallWatchesLocked keeps a watch that exists.
    // Clearing the posted marks lets the new window get an event even if the old one never
    // answered its last.
    detail::RemoveWatchesLocked(*entry);
    entry->window = window;
    entry->message = message;
    entry->events = events;
    entry->acceptPosted = false;
    entry->readPosted = false;
    entry->writePosted = false;
    detail::InstallWatchesLocked(s, *entry);
    return 0;
}

}  // namespace ws
