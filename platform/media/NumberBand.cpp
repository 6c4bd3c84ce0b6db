/*
 * Turns a frame number into a row of sixteen black or white blocks and back. BandWord packs the
 * number with two check bits, BandPixel looks up which of those bits covers a given camera pixel,
 * and ReadNumberBand rebuilds the word from a sent picture and tests the check bits. The bit order
 * and check bits in BandWord and ReadNumberBand must change together.
 */
#include "platform/media/NumberBand.h"

namespace media {

namespace {

// The band in a 320 x 240 frame: columns 32 to 287, rows 0 to 31.
constexpr std::size_t kFrameWidth = 320;
constexpr std::size_t kFrameHeight = 240;
constexpr std::size_t kFrameLeft = 32;
constexpr std::size_t kFrameBlockWidth = 16;
constexpr std::size_t kFrameBandRows = 32;

// The middle of a block that a reader looks at, in the sent picture.
constexpr int kInsetX = 2;
constexpr int kInsetY = 3;
constexpr int kMiddleWidth = 4;
constexpr int kMiddleHeight = 10;
// Block means between these two read as neither black nor white.
constexpr int kBlackAtMost = 47;
constexpr int kWhiteAtLeast = 208;

int Parity(std::uint32_t bits) {
    int parity = 0;
    // Each pass clears the lowest set bit, so the loop runs once per set bit: 6 (110) takes two
    // passes and gives 0.
    for (; bits != 0; bits &= bits - 1) {
        parity ^= 1;
    }
    return parity;
}

}  // namespace

std::uint16_t BandWord(std::uint64_t frame) {
    const auto number = static_cast<std::uint32_t>(frame % kBandModulus);
    // Frame 5 has two set bits, so parity is 0 and the word is 5 * 4 + 0 + 1 = 21.
    const int parity = Parity(number);
    return static_cast<std::uint16_t>((number << 2) | static_cast<std::uint32_t>(parity << 1) |
                                      static_cast<std::uint32_t>(parity ^ 1));
}

std::optional<bool> BandPixel(std::size_t width, std::size_t height, std::uint64_t frame,
                              std::size_t x, std::size_t y) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    // Scales to the 320 x 240 layout: in a 640-pixel-wide frame, x = 64 gives fx = 32, the first
    // column of block 0.
    const std::size_t fx = x * kFrameWidth / width;
    const std::size_t fy = y * kFrameHeight / height;
    if (fy >= kFrameBandRows || fx < kFrameLeft ||
        fx >= kFrameLeft + kBandBlocks * kFrameBlockWidth) {
        return std::nullopt;
    }
    const std::size_t block = (fx - kFrameLeft) / kFrameBlockWidth;
    return ((BandWord(frame) >> (kBandBlocks - 1 - block)) & 1U) != 0;
}

std::optional<std::uint32_t> ReadNumberBand(const std::uint8_t* picture, std::size_t rowBytes,
                                            std::size_t pixelBytes) {
    std::uint32_t word = 0;
    for (int block = 0; block < kBandBlocks; ++block) {
        int sum = 0;
        for (int dy = 0; dy < kMiddleHeight; ++dy) {
            const std::uint8_t* row = picture + static_cast<std::size_t>(kInsetY + dy) * rowBytes;
            for (int dx = 0; dx < kMiddleWidth; ++dx) {
                const std::uint8_t* px =
                    row +
                    static_cast<std::size_t>(block * kBandBlockWidth + kInsetX + dx) * pixelBytes;
                sum += px[0] + px[1] + px[2];
            }
        }
        // The division truncates, so a true mean of 47.9 still counts as black.
        const int mean = sum / (3 * kMiddleWidth * kMiddleHeight);
        if (mean > kBlackAtMost && mean < kWhiteAtLeast) {
            return std::nullopt;
        }
        word = (word << 1) | (mean >= kWhiteAtLeast ? 1U : 0U);
    }
    // An all-black band gives word 0, whose last two bits are equal, so it fails the check below.
    const std::uint32_t number = word >> 2;
    const int parity = Parity(number);
    if (((word >> 1) & 1U) != static_cast<std::uint32_t>(parity) ||
        (word & 1U) != static_cast<std::uint32_t>(parity ^ 1)) {
        return std::nullopt;
    }
    return number;
}

}  // namespace media
