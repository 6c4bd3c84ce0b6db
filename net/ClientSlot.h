#pragma once
// One viewer's place in the relay's slot table.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/sock/WinSock.h"

namespace velunor {

// Owned by the endpoint (an array of MAX_CLIENTS), used on the main thread
// only. The slot owns its viewer connection: whoever frees the slot closes
// m_socket.
class CClientSlot {
public:
    CClientSlot();
    virtual ~CClientSlot();

    // Busy: the slot holds a viewer connection.
    bool IsBusy() const { return m_socket != 0; }
    // Registered: a busy slot whose viewer told its UDP address.
    bool IsRegistered() const;
    // Sets m_address back to all zero.
    void ClearAddress();

    ws::SOCKET m_socket;        // the viewer's TCP connection; 0 while free
    ws::SOCKADDR_IN m_address;  // the registered UDP address; all zero until then
    std::int32_t m_id;          // the slot's index, 0 to 7
    // When a hello-shaped message on this connection was last answered;
    // empty from the taking of the connection until the first answer.
    std::optional<std::chrono::steady_clock::time_point> m_lastEcho;
};

}  // namespace velunor
