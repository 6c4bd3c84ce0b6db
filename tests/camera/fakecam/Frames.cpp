/*
 * Draws the scene as RGB for the given frame number and input, then converts it to the streamed
 * pixel format. Anything other than BGR24 or YUYV is sent as JPEG, and only that path can be
 * damaged.
 */
#include "tests/camera/fakecam/Frames.h"

#include "tests/camera/fakecam/Picture.h"

namespace fakecam {

std::vector<std::uint8_t> RenderFrame(std::uint32_t pixelFormat, Size size, std::uint32_t frame,
                                      int input, Behaviour behaviour, bool& incomplete) {
    incomplete = false;
    const int w = static_cast<int>(size.width);
    const int h = static_cast<int>(size.height);
    const std::vector<std::uint8_t> rgb = ScenePicture(w, h, frame, input);
    switch (pixelFormat) {
        case kBgr24:
            return ToBgr24(rgb);
        case kYuyv:
            return ToYuyv(rgb, w, h);
        default:
            break;
    }
    std::vector<std::uint8_t> jpeg = ToJpeg(rgb, w, h);
    // Damaged frames alternate between the two kinds: 5, 25 and 45 are cut to a third, while 15,
    // 35 and 55 keep their length but not their contents.
    if (behaviour == Behaviour::Corrupt && frame % 10 == 5) {
        if (frame % 20 == 5) {
            jpeg.resize(jpeg.size() / 3);  // cut short
            incomplete = true;
        } else {
            // Seeded from the frame number alone, so a given frame gets the same garbage sequence
            // on each run.
            std::uint32_t state = frame * 2654435761u;  // garbage after the first 64 bytes
            for (std::size_t i = 64; i < jpeg.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                jpeg[i] = static_cast<std::uint8_t>(state >> 24);
            }
        }
    }
    return jpeg;
}

}  // namespace fakecam
