/*
 * Takes a camera's buffers back from its stream, and spells a pixel format code as text, lowest
 * byte first.
 */
#include "tests/camera/fakecam/Camera.h"

namespace fakecam {

void Camera::Halt() {
    streaming = false;
    // Moved on before the wake, so the waiting thread's test already sees the new number.
    ++stream;
    wake.notify_all();
    for (Buffer& b : buffers) {
        b.state = Buffer::Dequeued;
        b.used = 0;
        b.error = false;
    }
    queued.clear();
    done.clear();
}

std::string FourCCText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xff);
    }
    return text;
}

}  // namespace fakecam
