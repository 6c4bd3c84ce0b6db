#pragma once
// Pixel copying and conversion for the video devices and the format
// converter. Pure functions on caller-owned buffers; safe on any thread.
//
// Orientation: a 24-bit RGB picture with a positive biHeight is stored
// bottom-up (the first row in memory is the bottom row of the picture), each
// row padded to a multiple of 4 bytes. Cameras and YUY2 buffers are top-down.

#include <cstddef>
#include <cstdint>

namespace media {

// Bytes in one row of a 24-bit RGB picture: 3 x width rounded up to 4.
constexpr std::size_t Rgb24Stride(std::size_t width) {
    return (3 * width + 3) & ~std::size_t{3};
}

// Bytes of a whole bottom-up 24-bit RGB picture with padded rows.
constexpr std::size_t Rgb24ImageSize(std::size_t width, std::size_t height) {
    return Rgb24Stride(width) * height;
}

// Bytes in one row of a YUY2 (packed 4:2:2) picture: two per pixel, and a
// pixel pair always shares its chroma, so odd widths are rounded up.
constexpr std::size_t Yuy2Stride(std::size_t width) {
    return 2 * ((width + 1) & ~std::size_t{1});
}

// Copies a top-down picture of blue, green, red pixels (rows srcStride bytes
// apart) into a bottom-up 24-bit RGB picture at dst whose rows are
// Rgb24Stride(width) bytes; the padding bytes of each row become zero.
// dst must hold Rgb24ImageSize(width, height) bytes.
void CopyBgr24TopDownToBottomUp(const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                                std::size_t height, std::uint8_t* dst);

// One BT.601 studio-range colour (Y 16..235, Cb/Cr 16..240) as full-range
// blue, green, red; values outside the studio range are clamped on output.
struct Bgr {
    std::uint8_t b;
    std::uint8_t g;
    std::uint8_t r;
};
Bgr Yuv601ToBgr(std::uint8_t y, std::uint8_t u, std::uint8_t v);

// The reverse, for making test pictures: full-range red, green, blue to
// BT.601 studio-range Y, Cb, Cr (rounded).
struct Yuv {
    std::uint8_t y;
    std::uint8_t u;
    std::uint8_t v;
};
Yuv BgrToYuv601(Bgr colour);

// Converts a top-down YUY2 picture (Y0 U Y1 V per pixel pair, rows srcStride
// bytes apart) into a bottom-up 24-bit RGB picture with padded rows (padding
// zeroed). dst must hold Rgb24ImageSize(width, height) bytes; each source row
// must hold Yuy2Stride(width) bytes.
void ConvertYuy2ToRgb24(const std::uint8_t* src, std::size_t srcStride, std::size_t width,
                        std::size_t height, std::uint8_t* dst);

}  // namespace media
