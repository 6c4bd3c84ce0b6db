/*
 * Computes test pictures from the pattern, size and frame number alone, so equal arguments give
 * equal bytes. PatternPixel settles the colour of one pixel, and the YUY2 writer calls it for each
 * pixel before converting. The RGB writer takes another route for the ramp: it fills whole rows
 * and then paints the number band over them. The two routes must agree, so a change to the ramp's
 * colours belongs in both PatternPixel and DrawRampRgb24.
 */
#include "platform/media/Pattern.h"

#include <cstring>
#include <vector>

#include "platform/media/NumberBand.h"

namespace media {

namespace {

// 75 % colour bars, left to right.
constexpr Bgr kBars[8] = {
    {191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
    {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {16, 16, 16},
};
constexpr int kCounterBits = 16;

Bgr BarsPixel(std::size_t width, std::size_t height, std::uint64_t frame, std::size_t x,
              std::size_t y) {
    // The counter takes the bottom quarter, rounded down: at height 240 the bars fill rows 0 to
    // 179.
    const std::size_t barsHeight = height - height / 4;
    if (y >= barsHeight) {
        // The frame counter: 16 cells, most significant bit on the left.
        const std::size_t cell = x * kCounterBits / width;
        // Only the low 16 bits of the frame number are shown, so frame 65536 looks like frame 0.
        const bool set = ((frame >> (kCounterBits - 1 - cell)) & 1U) != 0;
        return set ? Bgr{235, 235, 235} : Bgr{40, 40, 40};
    }
    const std::size_t sweepWidth = width / 40 + 1;
    // The white bar moves four pixels a frame. At width 320 it is 9 pixels wide and is back at the
    // left after 80 frames; near the right edge it is cut off, not wrapped.
    const std::size_t sweepLeft = static_cast<std::size_t>((frame * 4) % width);
    if (x >= sweepLeft && x < sweepLeft + sweepWidth) {
        return Bgr{255, 255, 255};
    }
    return kBars[x * 8 / width];
}

// The ramp's rows differ only in green, so one row is made with green 0
// and each row is that row with its green bytes set, eight bytes a store
// (three byte stores a pixel cost the camera's thread about as much as the
// rest of a frame's delivery).
void DrawRampRgb24(std::size_t width, std::size_t height, std::uint64_t frame, std::uint8_t* dst) {
    const std::size_t stride = Rgb24Stride(width);
    const std::size_t bytes = 3 * width;
    const std::size_t words = bytes / 8;
    std::vector<std::uint8_t> base(bytes);
    // A pixel is three bytes and a word is eight, so the green bytes fall at different places in
    // successive words; the mask therefore covers the whole row.
    std::vector<std::uint8_t> greenMask(bytes, 0);
    for (std::size_t x = 0; x < width; ++x) {
        base[3 * x] = static_cast<std::uint8_t>(frame & 0xFF);
        base[3 * x + 2] = static_cast<std::uint8_t>(x & 0xFF);
        greenMask[3 * x + 1] = 0xFF;
    }
    std::vector<std::uint64_t> baseWords(words);
    std::vector<std::uint64_t> maskWords(words);
    std::memcpy(baseWords.data(), base.data(), words * 8);
    std::memcpy(maskWords.data(), greenMask.data(), words * 8);
    for (std::size_t y = 0; y < height; ++y) {
        // Picture row 0 goes to the last row in memory, as the bottom-up layout requires.
        std::uint8_t* row = dst + (height - 1 - y) * stride;
        const auto green = static_cast<std::uint8_t>(y & 0xFF);
        // Copies the green value into all eight bytes: y = 0x12 gives 0x1212121212121212. With
        // every byte equal, the result does not depend on byte order.
        const std::uint64_t greens = green * 0x0101010101010101ULL;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t v = baseWords[w] | (maskWords[w] & greens);
            std::memcpy(row + 8 * w, &v, 8);
        }
        // The bytes left over after the last full word: width 3 has 9 bytes, so one word and one
        // single byte.
        for (std::size_t i = words * 8; i < bytes; ++i) {
            row[i] = static_cast<std::uint8_t>(base[i] | (greenMask[i] & green));
        }
        std::memset(row + bytes, 0, stride - bytes);
    }
}

constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kBlack{0, 0, 0};

// The band over the ramp, row by row (the band's rows are the frame's top
// rows, stored last in a bottom-up picture).
void DrawBandRgb24(std::size_t width, std::size_t height, std::uint64_t frame, std::uint8_t* dst) {
    const std::size_t stride = Rgb24Stride(width);
    for (std::size_t y = 0; y < height; ++y) {
        // The middle column stands for the whole row: at width 320 it is column 160, well inside
        // the band's 32 to 287, so an empty answer means that the row is below the band.
        if (!BandPixel(width, height, frame, width / 2, y)) {
            break;  // the band's rows are the first ones
        }
        std::uint8_t* row = dst + (height - 1 - y) * stride;
        for (std::size_t x = 0; x < width; ++x) {
            if (const std::optional<bool> white = BandPixel(width, height, frame, x, y)) {
                std::memset(row + 3 * x, *white ? 255 : 0, 3);
            }
        }
    }
}

}  // namespace

Bgr PatternPixel(Pattern pattern, std::size_t width, std::size_t height, std::uint64_t frame,
                 std::size_t x, std::size_t y) {
    if (pattern == Pattern::Numbered) {
        if (const std::optional<bool> white = BandPixel(width, height, frame, x, y)) {
            return *white ? kWhite : kBlack;
        }
        // Pixels outside the band take the ramp's colour through the branch below.
        pattern = Pattern::Ramp;
    }
    if (pattern == Pattern::Ramp) {
        return Bgr{static_cast<std::uint8_t>(frame & 0xFF), static_cast<std::uint8_t>(y & 0xFF),
                   static_cast<std::uint8_t>(x & 0xFF)};
    }
    return BarsPixel(width, height, frame, x, y);
}

void DrawPatternRgb24(Pattern pattern, std::size_t width, std::size_t height, std::uint64_t frame,
                      std::uint8_t* dst) {
    const std::size_t stride = Rgb24Stride(width);
    if (pattern == Pattern::Ramp || pattern == Pattern::Numbered) {
        // The ramp comes first because it writes every byte of the picture; drawn after the band,
        // it would erase it.
        DrawRampRgb24(width, height, frame, dst);
        if (pattern == Pattern::Numbered) {
            DrawBandRgb24(width, height, frame, dst);
        }
        return;
    }
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = dst + (height - 1 - y) * stride;
        for (std::size_t x = 0; x < width; ++x) {
            const Bgr c = BarsPixel(width, height, frame, x, y);
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
        std::memset(row + 3 * width, 0, stride - 3 * width);
    }
}

void DrawPatternYuy2(Pattern pattern, std::size_t width, std::size_t height, std::uint64_t frame,
                     std::uint8_t* dst) {
    const std::size_t stride = Yuy2Stride(width);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = dst + y * stride;
        for (std::size_t x = 0; x < width; x += 2) {
            const Yuv first = BgrToYuv601(PatternPixel(pattern, width, height, frame, x, y));
            // With an odd width the last pixel is paired with itself. The write still fits, since
            // Yuy2Stride rounds up: width 5 has a 12-byte row, and its last pair fills bytes 8 to
            // 11.
            const Yuv second =
                x + 1 < width ? BgrToYuv601(PatternPixel(pattern, width, height, frame, x + 1, y))
                              : first;
            std::uint8_t* pair = row + 2 * x;
            pair[0] = first.y;
            // Adding 1 rounds halves up: 100 and 101 give 101. The sum is taken as int, so it
            // cannot overflow a byte.
            pair[1] = static_cast<std::uint8_t>((first.u + second.u + 1) / 2);
            pair[2] = second.y;
            pair[3] = static_cast<std::uint8_t>((first.v + second.v + 1) / 2);
        }
    }
}

}  // namespace media
