#pragma once
// The socket events of WSAAsyncSelect, made from the event engine's watches
// on each socket's descriptor, with the re-enabling rules the program relies
// on:
// - accept: posted when a connection is pending, then the read watch stays
//   off until the next accept call; after a failure for want of
//   descriptors or buffers it comes back only after RETRY_PAUSE_MS, so a
//   connection that cannot be taken does not spin the loop;
// - read: posted when data waits, then the watch stays off until the next
//   receive call, after which the level-triggered watch posts again while
//   data remains;
// - close: posted once, when the peer's end (or a reset, a time-out) is
//   reached after the data; the watch is then off for good;
// - write: posted when sending is possible, again after a send that would
//   have blocked.
//
// Threads: everything here runs on the main thread. Functions named
// ...Locked expect Table().mutex to be held; the others take it.

#include "platform/sock/SocketTable.h"

namespace ws::detail {

// Adds the watches that the registration and the socket's state call for
// (a stream gets its read watch once it listens or is connected).
void InstallWatchesLocked(SOCKET s, Entry& entry);
void RemoveWatchesLocked(Entry& entry);

// A receive call was made on the socket.
void AfterReceive(Entry& entry);
// An accept call was made; `error` is its error (0 on success).
void AfterAccept(SOCKET s, Entry& entry, int error);
// A send call was made; `error` is its error (0 on success).
void AfterSend(Entry& entry, int error);
// The stream began listening or connecting.
void StreamStateChanged(SOCKET s, Entry& entry, StreamState state);

// Forgets the socket's pending retry and watches (closesocket).
void ForgetLocked(SOCKET s, Entry& entry);
// The last use ended: the retry timer goes too.
void EndNotificationsLocked();

}  // namespace ws::detail
