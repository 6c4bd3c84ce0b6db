// BitBlt's clipping to the destination and to the source, on a window and
// between sections.

#include <gtest/gtest.h>

#include <climits>

#include "GdiTestSupport.h"

namespace {

using gditest::kBackground;
using gditest::Section;
using gditest::TestWindow;

struct ClipCase {
    const char* name;
    int x, y, w, h, xs, ys;
};

constexpr int kSrcW = 20, kSrcH = 15;  // the source section
constexpr int kDstW = 16, kDstH = 12;  // the window

class BitBltClip : public ::testing::TestWithParam<ClipCase> {};

// Every window pixel is either the source pixel the copy maps onto it, when
// both lie inside the rectangle and inside both areas, or the background.
TEST_P(BitBltClip, CopiesExactlyTheOverlap) {
    const ClipCase& c = GetParam();
    Section source(kSrcW, kSrcH, 24);
    source.FillPattern();
    TestWindow window(kDstW, kDstH);
    ASSERT_TRUE(window.Blit(source, c.x, c.y, c.w, c.h, c.xs, c.ys));
    for (int y = 0; y < kDstH; ++y) {
        for (int x = 0; x < kDstW; ++x) {
            const int u = x - c.x, v = y - c.y;  // offset inside the rectangle
            const int sx = c.xs + u, sy = c.ys + v;
            const bool copied = u >= 0 && u < c.w && v >= 0 && v < c.h && sx >= 0 && sx < kSrcW &&
                                sy >= 0 && sy < kSrcH;
            const std::uint32_t expected = copied ? Section::Pattern(sx, sy) : kBackground;
            ASSERT_EQ(window.Pixel(x, y), expected) << "window pixel " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, BitBltClip,
    ::testing::Values(ClipCase{"Inside", 2, 3, 5, 4, 1, 1},
                      ClipCase{"PastRightAndBottom", 10, 8, 20, 15, 0, 0},
                      ClipCase{"BeforeLeftAndTop", -3, -5, 10, 10, 0, 0},
                      ClipCase{"LargerThanBoth", -100, -100, 1000, 1000, -90, -95},
                      ClipCase{"SourceOffsetPastItsEdge", 0, 0, 16, 12, 12, 10},
                      ClipCase{"NegativeSourceOffset", 0, 0, 16, 12, -4, -2},
                      ClipCase{"EntirelyOutside", 16, 0, 5, 5, 0, 0},
                      ClipCase{"SourceEntirelyOutside", 0, 0, 5, 5, 20, 0},
                      ClipCase{"EmptyWidth", 0, 0, 0, 5, 0, 0},
                      ClipCase{"FarCoordinates", INT_MAX - 2, INT_MIN + 1, INT_MAX, INT_MAX, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

win::COLORREF AsColorRef(std::uint32_t rgb) {
    return win::RGB(static_cast<win::BYTE>(rgb >> 16), static_cast<win::BYTE>(rgb >> 8),
                    static_cast<win::BYTE>(rgb));
}

TEST(BitBltClipSections, OverlappingCopyWithinOneSection) {
    // Moving a block onto an overlapping place of the same section reads
    // every source pixel before it is overwritten, in each direction.
    struct Move {
        int x, y, xs, ys;
    };
    const Move moves[] = {{2, 1, 0, 0}, {0, 0, 2, 1}, {3, 0, 0, 0}, {0, 2, 0, 0}};
    for (const Move& m : moves) {
        Section dib(12, 9, 24);
        dib.FillPattern();
        ASSERT_TRUE(win::BitBlt(dib.dc, m.x, m.y, 8, 6, dib.dc, m.xs, m.ys, win::SRCCOPY));
        for (int v = 0; v < 6; ++v) {
            for (int u = 0; u < 8; ++u) {
                ASSERT_EQ(win::GetPixel(dib.dc, m.x + u, m.y + v),
                          AsColorRef(Section::Pattern(m.xs + u, m.ys + v)))
                    << "move to " << m.x << "," << m.y << " at " << u << "," << v;
            }
        }
    }
}

}  // namespace
