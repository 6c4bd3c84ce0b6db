#pragma once
// Looking up a frame in the virtual camera's record by the low 8 bits of its
// number (the ramp's blue value), as a viewer sees it. Any thread: the
// camera's record has its own lock.

#include <chrono>
#include <cstdint>

namespace media {
class VirtualCamera;
}

namespace testkit {

// The newest frame whose number is `low8` mod 256 and that was made at or
// before `t`: its number in `found` and when it was made in `madeAt`; false
// when the camera has no such record.
bool FindFrameNumber(const media::VirtualCamera& camera, std::uint8_t low8,
                     std::chrono::steady_clock::time_point t,
                     std::chrono::steady_clock::time_point& madeAt, std::uint64_t& found);

// The same frame's capture moment (the time its time stamp names, before it
// was drawn); false as for FindFrameNumber.
bool FindCapture(const media::VirtualCamera& camera, std::uint8_t low8,
                 std::chrono::steady_clock::time_point t,
                 std::chrono::steady_clock::time_point& capturedAt);

}  // namespace testkit
