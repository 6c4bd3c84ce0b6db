#pragma once
// One picture from the relay as the gateway serves it: the RGB bytes, the
// JPEG encoded once when the picture arrived, the multipart part that the
// MJPEG streams send, and the PNG encoded at the first request for it.
//
// Threads: made on the viewer's thread, then shared read-only between any
// threads through std::shared_ptr<const Picture>; the PNG is made once
// (std::call_once) on whichever thread asks first.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/viewer/lib/Wire.h"

namespace gateway {

// The boundary between the parts of /stream.mjpg.
inline constexpr const char* kBoundary = "velunorpicture";

struct Picture {
    using Clock = std::chrono::steady_clock;

    std::uint64_t serial = 0;   // 1 for the first picture, then one more for each new one
    Clock::time_point arrival;  // when its first frame reached the gateway
    std::array<std::uint8_t, viewer::kPictureBytes> rgb{};  // R G B, top row first
    std::vector<std::uint8_t> jpeg;
    // "--boundary", the part's headers, the JPEG and CRLF: what a stream
    // client is sent for this picture.
    std::string mjpegPart;

    const std::vector<std::uint8_t>& Png() const;

private:
    mutable std::once_flag m_pngOnce;
    mutable std::vector<std::uint8_t> m_png;
};

}  // namespace gateway
