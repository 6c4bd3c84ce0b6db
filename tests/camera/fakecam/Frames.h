#pragma once
// The frames the test camera sends, in the pixel format it streams.

#include <cstdint>
#include <vector>

#include "tests/camera/fakecam/Modes.h"

namespace fakecam {

// The bytes of one frame as the camera sends them. A frame that came in
// incomplete sets `incomplete` (the driver flags it V4L2_BUF_FLAG_ERROR, as
// uvcvideo does); garbage is not flagged: the driver cannot tell.
std::vector<std::uint8_t> RenderFrame(std::uint32_t pixelFormat, Size size, std::uint32_t frame,
                                      int input, Behaviour behaviour, bool& incomplete);

}  // namespace fakecam
