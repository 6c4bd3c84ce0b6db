// Text on device contexts through the real window manager (Qt's offscreen
// platform): DrawText in the context's colours, laid out in its rectangle
// and clipped to it, and PatBlt's black and white fills.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "platform/win/DrawText.h"
#include "tests/gdi/GdiTestSupport.h"

namespace {

using gditest::kBackground;
using gditest::TestWindow;

// Client size of the test windows; InkBox scans exactly this area.
constexpr int kW = 120;
constexpr int kH = 60;

// The box of the pixels that are not `background`; empty when none are.
win::RECT InkBox(const TestWindow& window, std::uint32_t background) {
    // The box starts inside out, so the first differing pixel sets all four sides. Right and
    // bottom are exclusive: a single pixel at (5, 7) gives {5, 7, 6, 8}.
    win::RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (window.Pixel(x, y) != background) {
                box = {std::min<win::LONG>(box.left, x), std::min<win::LONG>(box.top, y),
                       std::max<win::LONG>(box.right, x + 1),
                       std::max<win::LONG>(box.bottom, y + 1)};
            }
        }
    }
    // The left side is still INT_MAX when no pixel differed, and callers then get a zero rectangle
    // instead of the inverted one.
    return box.left == INT_MAX ? win::RECT{} : box;
}

// Sets colour, mode and background on a freshly obtained context, draws, and returns the height
// DrawText reports. The length of -1 makes DrawText measure the null-terminated text itself.
int Draw(const TestWindow& window, const char* text, win::RECT rect, win::UINT format,
         win::COLORREF color, int mode = win::TRANSPARENT, win::COLORREF background = 0) {
    win::HDC hdc = win::GetDC(window.hwnd);
    win::SetTextColor(hdc, color);
    win::SetBkMode(hdc, mode);
    win::SetBkColor(hdc, background);
    const int height = win::DrawText(hdc, text, -1, &rect, format);
    win::ReleaseDC(window.hwnd, hdc);
    return height;
}

TEST(DrawText, CentredTextInTheContextsColourBlendedOverWhatIsThere) {
    TestWindow window(kW, kH);
    const std::uint64_t before = window.Surface().Version();
    const int height =
        Draw(window, "カメラ", {0, 0, kW, kH},
             win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE, win::RGB(255, 0, 0));
    // The bounds are loose because the exact height depends on the font found at run time.
    EXPECT_GT(height, 8);
    EXPECT_LT(height, 30);
    EXPECT_GT(window.Surface().Version(), before) << "the window is told";
    int full = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const std::uint32_t p = window.Pixel(x, y);
            // Between the background (f0 f0 f0) and red: red stays up, green
            // and blue go down together.
            ASSERT_GE(p >> 16, 0xF0u) << x << "," << y;
            // A pixel half covered goes from f0 f0 f0 to about f7 78 78, so green and blue must
            // stay equal whatever the coverage.
            ASSERT_EQ((p >> 8) & 0xFF, p & 0xFF) << x << "," << y;
            // Falling from 0xF0 to below 0x30 takes more than 192/240, or 80 percent, coverage.
            full += ((p >> 8) & 0xFF) < 0x30 ? 1 : 0;
        }
    }
    EXPECT_GE(full, 20) << "some pixels (nearly) wholly covered";
    const win::RECT box = InkBox(window, kBackground);
    // Compares the left margin with the right one: ink from 40 up to 79 leaves 40 and 41, a
    // difference of 1. The slack allows for blank space around the glyphs.
    EXPECT_LE(std::abs((box.left - 0) - (kW - box.right)), 3) << "centred across";
    EXPECT_LE(std::abs((box.top - 0) - (kH - box.bottom)), 4) << "centred down";
}

TEST(DrawText, StaysInsideItsRectangleAndWrapsLongLines) {
    TestWindow window(kW, kH);
    const win::RECT rect{20, 10, 70, 50};
    const int height = Draw(window, "カメラは他のプログラムが使用中です", rect,
                            win::DT_LEFT | win::DT_TOP | win::DT_WORDBREAK, win::RGB(0, 0, 0));
    const win::RECT box = InkBox(window, kBackground);
    // This also fails when nothing was drawn, since the empty box has left 0 and the rectangle
    // starts at 20.
    EXPECT_GE(box.left, rect.left);
    EXPECT_GE(box.top, rect.top);
    EXPECT_LE(box.right, rect.right);
    EXPECT_LE(box.bottom, rect.bottom);
    EXPECT_GT(height, 20) << "more than one line";

    TestWindow single(kW, kH);
    const int oneLine =
        Draw(single, "カメラ\nカメラ", {0, 0, kW, kH}, win::DT_LEFT, win::RGB(0, 0, 0));
    EXPECT_GE(oneLine, 2 * 10) << "a newline starts a line";
}

TEST(DrawText, OpaqueModeFillsTheTextsBoxWithTheBackgroundColour) {
    TestWindow window(kW, kH);
    Draw(window, "Velunor", {0, 0, kW, kH}, win::DT_CENTER | win::DT_VCENTER, win::RGB(0, 0, 0),
         win::OPAQUE, win::RGB(0, 0, 255));
    const win::RECT box = InkBox(window, kBackground);
    // Stops here if nothing was drawn, because the corner read below would then be an arbitrary
    // pixel.
    ASSERT_LT(box.left, box.right);
    EXPECT_EQ(window.Pixel(box.left, box.top), 0x000000FFu) << "the box's corner is background";
    EXPECT_EQ(window.Pixel(0, 0), kBackground) << "outside the box nothing changes";
}

TEST(DrawText, PatBltFillsBlackOrWhiteClippedAndRefusesTheRest) {
    TestWindow window(kW, kH);
    win::HDC hdc = win::GetDC(window.hwnd);
    // The rectangle runs from -10 to 20 across and from -10 to 10 down, so after clipping it
    // covers x 0 to 19 and y 0 to 9.
    EXPECT_TRUE(win::PatBlt(hdc, -10, -10, 30, 20, win::BLACKNESS));
    // Reaches to (210, 150) but is cut at the window's edge, which makes (119, 59) the last white
    // pixel.
    EXPECT_TRUE(win::PatBlt(hdc, 110, 50, 100, 100, win::WHITENESS));
    // SRCCOPY needs a source bitmap, which PatBlt does not have.
    EXPECT_FALSE(win::PatBlt(hdc, 0, 0, 5, 5, win::SRCCOPY));
    EXPECT_FALSE(win::PatBlt(hdc, 0, 0, -1, 5, win::BLACKNESS));
    // The handle value is kept after the release so that the last checks can use it as a stale
    // context.
    win::ReleaseDC(window.hwnd, hdc);
    EXPECT_EQ(window.Pixel(0, 0), 0u);
    EXPECT_EQ(window.Pixel(19, 9), 0u);
    EXPECT_EQ(window.Pixel(20, 9), kBackground);
    EXPECT_EQ(window.Pixel(119, 59), 0x00FFFFFFu);
    EXPECT_EQ(window.Pixel(109, 59), kBackground);
    // A stale context draws nothing.
    EXPECT_FALSE(win::PatBlt(hdc, 0, 0, 5, 5, win::WHITENESS));
    const win::RECT rect{0, 0, kW, kH};
    // Each function has its own failure value: height 0 here, CLR_INVALID for the colour and 0 for
    // the mode.
    EXPECT_EQ(win::DrawText(hdc, "x", -1, &rect, 0), 0);
    EXPECT_EQ(win::SetTextColor(hdc, 0), win::CLR_INVALID);
    EXPECT_EQ(win::SetBkMode(hdc, win::OPAQUE), 0);
}

}  // namespace
