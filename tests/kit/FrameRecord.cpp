/*
 * Turns the low 8 bits of a frame number back into the full number by trying the candidates 256
 * apart, newest first, and reads that frame's times.
 */
#include "tests/kit/FrameRecord.h"

#include "platform/media/VirtualCamera.h"

namespace testkit {

using Clock = std::chrono::steady_clock;

bool FindFrameNumber(const media::VirtualCamera& camera, std::uint8_t low8, Clock::time_point t,
                     Clock::time_point& madeAt, std::uint64_t& found) {
    const std::uint64_t made = camera.FramesMade();
    // Numbers start at 0, so low8 must be below `made`, which also keeps the unsigned subtraction
    // below from wrapping. With made = 600 and low8 = 10 the candidates are 522, 266 and 10.
    if (made == 0 || low8 >= made) {
        return false;
    }
    // Candidates newest first: low8 + 256 j below `made`, within the record.
    for (std::uint64_t n = low8 + (made - 1 - low8) / 256 * 256;; n -= 256) {
        const auto at = camera.FrameCreatedAt(n);
        if (!at) {
            return false;  // older than the camera keeps
        }
        if (*at <= t) {
            madeAt = *at;
            found = n;
            return true;
        }
        // Unsigned: taking 256 from a smaller number would wrap.
        if (n < 256) {
            return false;
        }
    }
}

bool FindCapture(const media::VirtualCamera& camera, std::uint8_t low8, Clock::time_point t,
                 Clock::time_point& capturedAt) {
    Clock::time_point madeAt;
    std::uint64_t n = 0;
    if (!FindFrameNumber(camera, low8, t, madeAt, n)) {
        return false;
    }
    const auto at = camera.FrameCapturedAt(n);
    if (!at) {
        return false;
    }
    capturedAt = *at;
    return true;
}

}  // namespace testkit
