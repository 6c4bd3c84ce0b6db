#pragma once
// Reading and writing the little-endian 16-bit fields of the hello and the
// registration.

#include <cstdint>

namespace velunor {

inline std::uint16_t ReadWord(const char* bytes) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                      (static_cast<unsigned char>(bytes[1]) << 8));
}

// The slot id of a hello or a registration: bytes 2 and 3, signed.
inline std::int16_t ReadSlotId(const char* message) {
    return static_cast<std::int16_t>(ReadWord(message + 2));
}

// Fills the 4 bytes of a hello or a registration: the tag, then the low 16
// bits of the id.
inline void WriteTagMessage(char* out, std::uint16_t tag, std::int32_t id) {
    const auto low = static_cast<std::uint16_t>(id & 0xFFFF);
    out[0] = static_cast<char>(tag & 0xFF);
    out[1] = static_cast<char>(tag >> 8);
    out[2] = static_cast<char>(low & 0xFF);
    out[3] = static_cast<char>(low >> 8);
}

}  // namespace velunor
