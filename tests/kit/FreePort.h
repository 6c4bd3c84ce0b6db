#pragma once
// A port number that was free a moment ago for both TCP and UDP on every
// IPv4 address, for a relay that must use one number for both. (Kept apart
// from the relay's headers: the system's socket names and the layer's would
// clash in one file.)

#include <cstdint>

namespace testkit {

// 0 when none was found. Any thread.
std::uint16_t FindFreePort();

}  // namespace testkit
