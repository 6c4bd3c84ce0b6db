#pragma once
// The test camera's pictures, shared by the camera and the tests that check
// what the program made of them.
//
// Every size shows the same scene, laid out on the middle 4:3 part of the
// frame measured in the units of a 320 x 240 picture (u across, v down):
//   red   = u * 255 / 319, green = v * 255 / 239 (clamped to 0..255),
//   blue  = 255 - (red + green) / 2;
// and a band at v 224..239: eight blocks of 32 across u 32..287, white or
// black for the bits of the frame number (mod 256), most significant first.
// Input 1 of a camera with two inputs shows the gradients swapped (red down,
// green across), so a picture from the wrong input is plain to see.
//
// The scene at 320 x 240 is the picture's own coordinates (u = x, v = y).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakecam {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

inline constexpr int kBandTop = 224;  // in scene rows
inline constexpr int kBandLeft = 32;
inline constexpr int kBandBlock = 32;

// The scene's colour at scene point (u, v) for a frame number and input.
Rgb SceneColour(int u, int v, std::uint32_t frame, int input = 0);

// A whole picture, RGB, top-down, 3 * width bytes a row.
std::vector<std::uint8_t> ScenePicture(int width, int height, std::uint32_t frame, int input = 0);

// The middle of a picture cut to the aspect ratio of outWidth x outHeight
// and scaled down to that size by area averaging (each output pixel the mean
// of the source area it covers, partly covered pixels by their share),
// rounded: what a program asking a camera for a size it lacks should hold.
std::vector<std::uint8_t> ScaleMiddle(const std::vector<std::uint8_t>& rgb, int width, int height,
                                      int outWidth, int outHeight);

// Encodings the camera sends (from an RGB top-down picture).
std::vector<std::uint8_t> ToBgr24(const std::vector<std::uint8_t>& rgb);
// Full-range BT.601 (as libv4l2 decodes it), 4:2:2, each pair's chroma from
// the pair's mean colour.
std::vector<std::uint8_t> ToYuyv(const std::vector<std::uint8_t>& rgb, int width, int height);
// A baseline JPEG, 4:2:2, quality 90 (as webcams send MJPEG frames).
std::vector<std::uint8_t> ToJpeg(const std::vector<std::uint8_t>& rgb, int width, int height);
// The JPEG decoded with libjpeg-turbo's default decoder, RGB top-down; empty
// when it does not decode.
std::vector<std::uint8_t> FromJpeg(const std::vector<std::uint8_t>& jpeg, int width, int height);

// The frame number a 320 x 240 picture carries in its band, read at the
// blocks' middles; at(x, y) gives a pixel of the picture, top-down.
template <typename PixelAt>
int ReadFrameNumber(PixelAt at) {
    int number = 0;
    for (int i = 0; i < 8; ++i) {
        const Rgb p = at(kBandLeft + kBandBlock * i + kBandBlock / 2, kBandTop + 8);
        number = (number << 1) | ((p.r + p.g + p.b) / 3 >= 128 ? 1 : 0);
    }
    return number;
}

}  // namespace fakecam
