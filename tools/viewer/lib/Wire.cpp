/*
 * Converts slot ids from and to four-byte messages, low byte first, with shifts that work on any
 * host byte order.
 */
#include "tools/viewer/lib/Wire.h"

namespace viewer {

std::optional<int> ParseHello(std::span<const std::uint8_t, kMessageBytes> bytes) {
    const auto tag = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    if (tag != kHelloTag) {
        return std::nullopt;
    }
    // The signed cast makes FF FF an id of -1, while 03 00 gives 3.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8)));
}

std::array<std::uint8_t, kMessageBytes> MakeRegistration(int slot) {
    // Slot 3 becomes FE FF 03 00.
    const auto id = static_cast<std::uint16_t>(slot);
    return {static_cast<std::uint8_t>(kRegisterTag & 0xFF),
            static_cast<std::uint8_t>(kRegisterTag >> 8), static_cast<std::uint8_t>(id & 0xFF),
            static_cast<std::uint8_t>(id >> 8)};
}

}  // namespace viewer
