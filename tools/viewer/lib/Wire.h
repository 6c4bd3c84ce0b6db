#pragma once
// The relay's wire protocol as a viewer sees it: the hello that the server
// sends on the TCP connection, the registration that the viewer sends from
// its datagram socket, and the frame datagram. See docs/protocol.md.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace viewer {

inline constexpr std::uint16_t kDefaultPort = 1000;
inline constexpr std::uint16_t kHelloTag = 0xFFFF;
inline constexpr std::uint16_t kRegisterTag = 0xFFFE;
inline constexpr std::size_t kMessageBytes = 4;  // hello and registration
inline constexpr std::size_t kFrameBytes = 49152;
inline constexpr int kPictureWidth = 128;
inline constexpr int kPictureHeight = 120;
inline constexpr std::size_t kPictureBytes = kPictureWidth * kPictureHeight * 3;  // 46080
inline constexpr int kMaxSlots = 8;

// The slot id of a hello (FF FF, id low byte, id high byte), or nothing when
// the four bytes are no hello. The id is read as a signed 16-bit number.
std::optional<int> ParseHello(std::span<const std::uint8_t, kMessageBytes> bytes);

// The registration for a slot: FE FF and the id's low 16 bits, little-endian.
std::array<std::uint8_t, kMessageBytes> MakeRegistration(int slot);

// A frame datagram is told from every other datagram by its length alone.
inline constexpr bool IsFrame(std::size_t datagramLength) {
    return datagramLength == kFrameBytes;
}

}  // namespace viewer
