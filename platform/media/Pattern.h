#pragma once
// The test pictures that the virtual camera makes.
//
//   Ramp  exact, for tests: picture pixel (x, y), counted from the top left,
//         of frame n has red = x mod 256, green = y mod 256, blue = n mod 256.
//   Bars  for people: eight colour bars with a white bar sweeping across them
//         and the frame number shown in binary along the bottom, so a live
//         picture is plainly live.
//   Numbered  the ramp with the picture-number band (NumberBand.h) over the
//         top of the part the relay sends, for measuring delays: any
//         client reads the frame number from the pixels, after JPEG or
//         H.264.
//
// Pure functions on caller-owned buffers; safe on any thread.

#include <cstddef>
#include <cstdint>

#include "platform/media/PixelConvert.h"

namespace media {

enum class Pattern { Ramp, Bars, Numbered };

// The colour of picture pixel (x, y), counted from the top left, in frame n.
Bgr PatternPixel(Pattern pattern, std::size_t width, std::size_t height, std::uint64_t frame,
                 std::size_t x, std::size_t y);

// Frame n as a bottom-up 24-bit RGB picture with rows padded to 4 bytes
// (padding zeroed); dst holds Rgb24ImageSize(width, height) bytes.
void DrawPatternRgb24(Pattern pattern, std::size_t width, std::size_t height, std::uint64_t frame,
                      std::uint8_t* dst);

// Frame n as a top-down YUY2 picture (BT.601 studio range; each pixel pair
// carries the mean chroma of its two pixels); dst holds
// Yuy2Stride(width) x height bytes.
void DrawPatternYuy2(Pattern pattern, std::size_t width, std::size_t height, std::uint64_t frame,
                     std::uint8_t* dst);

}  // namespace media
