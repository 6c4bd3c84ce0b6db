#pragma once
// The picture-number band of the numbered test pattern: a row of sixteen
// black or white blocks across the top of the picture the relay sends, from
// which any client (a viewer, a browser, a decoder's output) reads the
// number of the camera frame it shows, after JPEG or H.264 at 128 x 120.
//
// In the sent picture (128 x 120, the middle of the camera's frame point-
// sampled by two) block b covers columns 8b to 8b + 7 and rows 0 to 15; in
// a 320 x 240 camera frame it covers columns 32 + 16b to 47 + 16b and rows
// 0 to 31 (other frame sizes in proportion). Blocks 0 to 13 hold the frame
// number mod 16384, most significant bit first; block 14 is the parity of
// those fourteen bits (white when an odd number of them are white), block
// 15 its complement, so a black, white or half-drawn picture never reads as
// a number. White is 255, black 0, on every channel.
//
// A reader takes the mean of each block's middle (4 columns by 10 rows, away
// from the edges where JPEG and H.264 blur) over the three channels and
// thresholds it at 128; a block whose mean lies between 48 and 207 reads as
// no number, as does a parity that does not match.
//
// Pure functions; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace media {

inline constexpr int kBandBlocks = 16;
inline constexpr int kBandNumberBits = 14;
inline constexpr std::uint32_t kBandModulus = 1U << kBandNumberBits;  // numbers wrap here
inline constexpr int kBandBlockWidth = 8;                             // in the sent picture
inline constexpr int kBandHeight = 16;                                // rows of the sent picture

// The sixteen blocks for frame n: bit 15 is block 0, set for white.
std::uint16_t BandWord(std::uint64_t frame);

// Whether picture pixel (x, y) of a width x height camera frame lies in the
// band, and if so whether it is white, for frame n.
std::optional<bool> BandPixel(std::size_t width, std::size_t height, std::uint64_t frame,
                              std::size_t x, std::size_t y);

// Reads the band from a sent picture: `picture` points at its top left
// pixel, rows `rowBytes` apart, pixels `pixelBytes` apart (3 for RGB or BGR,
// 4 for RGBA; the first three bytes of a pixel are its colour). The frame
// number mod kBandModulus, or nothing when the band does not read.
std::optional<std::uint32_t> ReadNumberBand(const std::uint8_t* picture, std::size_t rowBytes,
                                            std::size_t pixelBytes = 3);

}  // namespace media
