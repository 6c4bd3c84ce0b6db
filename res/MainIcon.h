#pragma once
// The picture of the program icon IDR_MAINFRAME: a camera sending radio
// waves, 32 x 32 pixels in the 16 colours of the classic 4-bit palette.
//
// Plain data with no dependencies, so that both the program (which loads it
// as its window icon) and the build's small PNG writer (the desktop icon)
// read the very same pixels.

#include <array>
#include <cstdint>

namespace velunor {

inline constexpr int MAINFRAME_SIZE = 32;

// The 16 colours as 0x00RRGGBB, indexed by the hex digits of the rows below.
inline constexpr std::array<std::uint32_t, 16> MAINFRAME_PALETTE = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Top row first, one character per pixel: a hex digit (0-9, A-F) is a
// palette index and an opaque pixel; '.' is a transparent pixel (the mask).
inline constexpr std::array<const char*, MAINFRAME_SIZE> MAINFRAME_ROWS = {
    "................................", "................................",
    "....................AAAA........", ".......................AAA......",
    ".........................AAA....", "....................2222...AA...",
    ".......................22...A...", "........................22..AA..",
    "....................AAA..22..A..", "......................AA..22.AA.",
    ".......................AA..2..A.", "....0000000..........B..A..2..A.",
    "....0777770.........BB..A..2..A.", "....0777770.........BB..........",
    ".0000000000000000000000.........", ".0777777770007777777770.........",
    ".0888888004440088888880.........", ".0888880444444408899880.........",
    ".088880444CCC4440899880.........", ".08888044FFCCC440888880.........",
    ".0888044CFEEECC44088880.........", ".0888044CCEEECC44088880.........",
    ".0888044CCEEECC44088880.........", ".08888044CCCCC440888880.........",
    ".088880444CCC4440888880.........", ".0888880444444408888880.........",
    ".0888888004440088888880.........", ".0888888880008888888880.........",
    ".0000000000000000000000.........", "................................",
    "................................", "................................",
};

// The palette index of pixel (x, y), counted from the top left, or -1 where
// the pixel is transparent or outside the picture.
constexpr int MainIconIndex(int x, int y) {
    if (x < 0 || y < 0 || x >= MAINFRAME_SIZE || y >= MAINFRAME_SIZE) {
        return -1;
    }
    const char c = MAINFRAME_ROWS[static_cast<std::size_t>(y)][x];
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Every row is exactly MAINFRAME_SIZE characters of palette digits or '.'.
constexpr bool MainIconIsWellFormed() {
    for (const char* row : MAINFRAME_ROWS) {
        int n = 0;
        for (; row[n] != '\0'; ++n) {
            const char c = row[n];
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '.')) {
                return false;
            }
        }
        if (n != MAINFRAME_SIZE) {
            return false;
        }
    }
    return true;
}
static_assert(MainIconIsWellFormed(), "the icon rows must be 32 palette digits or '.' each");

}  // namespace velunor
