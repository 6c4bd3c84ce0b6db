#pragma once
// The V4L2 calls on a camera of the test camera, answered as a webcam's
// driver answers them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/camera/fakecam/Camera.h"

namespace fakecam {

// Answers one ioctl of an open file of the camera: 0 and the bytes to copy
// back out, or an errno (ENODEV once the camera is gone, ENOTTY for a call it
// does not know). in holds what the kernel copied in (the call's _IOC_SIZE
// when it writes). startStream starts the camera's frame thread (on
// STREAMON). Called with the file system's lock held.
int AnswerV4l2Call(Camera& camera, Handle* handle, unsigned cmd, const void* in, std::size_t inSize,
                   std::vector<std::uint8_t>& out, const std::function<void()>& startStream);

}  // namespace fakecam
