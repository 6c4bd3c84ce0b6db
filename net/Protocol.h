#pragma once
// The wire protocol between the relay and its viewers: the hello (TCP, relay
// to viewer), the registration (UDP, viewer to relay) and the frame datagram
// (UDP, relay to viewer), all on the one port the operator chose. The 16-bit
// fields of the hello and the registration are little-endian.

#include <cstdint>

#include "platform/win/Messages.h"
#include "platform/win/Types.h"

namespace velunor {

// First word of a hello: FF FF, then the slot id (id, 00).
inline constexpr std::uint16_t HELLO_TAG = 0xFFFF;
// First word of a registration: FE FF, then the slot id the hello carried.
inline constexpr std::uint16_t REGISTER_TAG = 0xFFFE;
// Length of a hello and of a registration.
inline constexpr int TAG_MESSAGE_BYTES = 4;
// Length of one frame datagram: 128 by 120 pixels of 3 bytes, then zeros.
inline constexpr int FRAME_BYTES = 49152;
// The number of viewer slots.
inline constexpr int MAX_CLIENTS = 8;

// The window messages that carry socket events: the socket in wParam, the
// event in the low and the error in the high 16 bits of lParam.
inline constexpr win::UINT WM_SOCKET_TCP = win::WM_USER + 100;
inline constexpr win::UINT WM_SOCKET_UDP = win::WM_USER + 101;

}  // namespace velunor
