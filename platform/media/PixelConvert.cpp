/*
 * Turns top-down BGR or YUY2 pictures into bottom-up RGB24 and converts single colours between BGR
 * and BT.601 YUV. Both picture functions go through EachRowFlipped, which handles row order and
 * padding, and supply only the work for one row. Colour arithmetic uses integers scaled by 256 and
 * clamps the results to a byte.
 */
#include "platform/media/PixelConvert.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {

std::uint8_t Clamp8(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Runs fill(sourceRow, destinationRow) for each row of a top-down source,
// the destination rows going bottom-up, and zeroes each row's padding.
template <typename Fill>
void EachRowFlipped(const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                    std::size_t height, std::uint8_t* dst, Fill fill) {
    const std::size_t rowBytes = 3 * width;
    const std::size_t dstStride = Rgb24Stride(width);
    for (std::size_t row = 0; row < height; ++row) {
        // Source and destination must not overlap: the first source row lands in the last
        // destination row.
        std::uint8_t* to = dst + (height - 1 - row) * dstStride;
        fill(src + row * srcStride, to);
        std::memset(to + rowBytes, 0, dstStride - rowBytes);
    }
}

}  // namespace

void CopyBgr24TopDownToBottomUp(const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                                std::size_t height, std::uint8_t* dst) {
    EachRowFlipped(
        src, srcStride, width, height, dst,
        [&](const std::uint8_t* from, std::uint8_t* to) { std::memcpy(to, from, 3 * width); });
}

// Fixed-point BT.601 with 8 fractional bits:
//   R = 1.164 (Y-16) + 1.596 (V-128)
//   G = 1.164 (Y-16) - 0.391 (U-128) - 0.813 (V-128)
//   B = 1.164 (Y-16) + 2.018 (U-128)
Bgr Yuv601ToBgr(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    // The 128 is half of 256 and rounds the later shift; all three channels get it through c. With
    // neutral chroma, y = 16 gives 0 and y = 235 gives 65390 >> 8 = 255.
    const int c = 298 * (static_cast<int>(y) - 16) + 128;
    const int d = static_cast<int>(u) - 128;
    const int e = static_cast<int>(v) - 128;
    return Bgr{Clamp8((c + 516 * d) >> 8), Clamp8((c - 100 * d - 208 * e) >> 8),
               Clamp8((c + 409 * e) >> 8)};
}

Yuv BgrToYuv601(Bgr colour) {
    const int r = colour.r;
    const int g = colour.g;
    const int b = colour.b;
    // White sums to 220 * 255 + 128 = 56228, which shifts to 219 and gives 235 with the offset.
    // The chroma weights add up to zero, so every grey gets u = v = 128.
    return Yuv{Clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
               Clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
               Clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

void ConvertYuy2ToRgb24(const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                        std::size_t height, std::uint8_t* dst) {
    EachRowFlipped(src, srcStride, width, height, dst,
                   [&](const std::uint8_t* from, std::uint8_t* to) {
                       for (std::size_t x = 0; x < width; x += 2) {
                           const std::uint8_t* pair = from + 2 * x;
                           // Both pixels of a pair share the chroma in bytes 1 and 3; only the
                           // luma differs.
                           const Bgr first = Yuv601ToBgr(pair[0], pair[1], pair[3]);
                           to[3 * x] = first.b;
                           to[3 * x + 1] = first.g;
                           to[3 * x + 2] = first.r;
                           // An odd width leaves the last pair with one pixel to write. At width 5
                           // a second one would start at byte 15, past the row's pixels, though
                           // all four source bytes must still exist.
                           if (x + 1 < width) {
                               const Bgr second = Yuv601ToBgr(pair[2], pair[1], pair[3]);
                               to[3 * x + 3] = second.b;
                               to[3 * x + 4] = second.g;
                               to[3 * x + 5] = second.r;
                           }
                       }
                   });
}

}  // namespace media
