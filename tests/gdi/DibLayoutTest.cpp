// Where a DIB section's bytes appear on a window after BitBlt.

#include <gtest/gtest.h>

#include "GdiTestSupport.h"

namespace {

using gditest::kBackground;
using gditest::Section;
using gditest::TestWindow;

TEST(DibLayout, BottomUpPreviewBytesShowUpright) {
    // The preview's own geometry: 128 by 120 at 24 bits, rows of 384 bytes,
    // drawn on a control one row taller than the picture.
    Section dib(128, 120, 24);
    ASSERT_NE(dib.bits, nullptr);
    TestWindow control(128, 127);

    struct Case {
        int x, y;
        std::uint8_t b, g, r;
        std::uint32_t shown;
    };
    const Case cases[] = {
        {0, 0, 0x00, 0x00, 0xFF, 0xFF0000},  // blue, green, red bytes: pure red
        {127, 0, 0x00, 0xFF, 0x00, 0x00FF00},   {0, 119, 0xFF, 0x00, 0x00, 0x0000FF},
        {127, 119, 0x10, 0x20, 0x30, 0x302010}, {64, 37, 0x01, 0x80, 0xFE, 0xFE8001},
    };
    for (const Case& c : cases) {
        std::uint8_t* p = dib.bits + 384 * (119 - c.y) + 3 * c.x;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    ASSERT_TRUE(control.Blit(dib, 0, 0, 128, 120));
    for (const Case& c : cases) {
        EXPECT_EQ(control.Pixel(c.x, c.y), c.shown) << "at " << c.x << "," << c.y;
    }
    // The rest of the picture is the section's initial black; the row below
    // it keeps the control's background.
    EXPECT_EQ(control.Pixel(1, 1), 0u);
    for (int x = 0; x < 128; ++x) {
        EXPECT_EQ(control.Pixel(x, 120), kBackground);
        EXPECT_EQ(control.Pixel(x, 126), kBackground);
    }
}

struct LayoutCase {
    const char* name;
    int width;
    int height;  // negative: top-down
    int bitCount;
};

class DibLayoutEveryPixel : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DibLayoutEveryPixel, EachPixelLandsWhereTheLayoutSays) {
    const LayoutCase& c = GetParam();
    Section dib(c.width, c.height, c.bitCount);
    ASSERT_NE(dib.bits, nullptr);
    dib.FillPattern();
    TestWindow window(dib.width, dib.height);
    ASSERT_TRUE(window.Blit(dib, 0, 0, dib.width, dib.height));
    for (int y = 0; y < dib.height; ++y) {
        for (int x = 0; x < dib.width; ++x) {
            ASSERT_EQ(window.Pixel(x, y), Section::Pattern(x, y)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DibLayoutEveryPixel,
                         ::testing::Values(LayoutCase{"Preview", 128, 120, 24},
                                           // 5 * 3 = 15 bytes of pixels padded to 16 per row.
                                           LayoutCase{"PaddedRows", 5, 7, 24},
                                           LayoutCase{"OnePixel", 1, 1, 24},
                                           LayoutCase{"TopDown", 9, -4, 24},
                                           LayoutCase{"ThirtyTwoBits", 7, 5, 32},
                                           LayoutCase{"Wide", 300, 2, 24}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DibLayout, NewSectionIsBlack) {
    Section dib(13, 3, 24);
    ASSERT_NE(dib.bits, nullptr);
    for (std::size_t i = 0; i < dib.stride * 3; ++i) {
        ASSERT_EQ(dib.bits[i], 0) << "byte " << i;
    }
}

TEST(DibLayout, WindowBackToSectionRoundTrip) {
    // A window's pixels blitted into a section come back as blue, green, red
    // bytes in the section's own row order.
    Section source(6, 4, 24);
    source.FillPattern();
    TestWindow window(6, 4);
    ASSERT_TRUE(window.Blit(source, 0, 0, 6, 4));
    Section copy(6, 4, 32);
    win::HDC hdc = win::GetDC(window.hwnd);
    ASSERT_TRUE(win::BitBlt(copy.dc, 0, 0, 6, 4, hdc, 0, 0, win::SRCCOPY));
    win::ReleaseDC(window.hwnd, hdc);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const std::uint32_t rgb = Section::Pattern(x, y);
            const std::uint8_t* p = copy.At(x, y);
            EXPECT_EQ(p[0], rgb & 0xFF);
            EXPECT_EQ(p[1], (rgb >> 8) & 0xFF);
            EXPECT_EQ(p[2], (rgb >> 16) & 0xFF);
        }
    }
}

TEST(DibLayout, GetPixelAndSetPixelUseColourRefs) {
    Section dib(4, 4, 24);
    EXPECT_EQ(win::SetPixel(dib.dc, 1, 2, win::RGB(0x11, 0x22, 0x33)), win::RGB(0x11, 0x22, 0x33));
    const std::uint8_t* p = dib.At(1, 2);
    EXPECT_EQ(p[0], 0x33);  // blue first
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(win::GetPixel(dib.dc, 1, 2), win::RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(win::GetPixel(dib.dc, 4, 0), win::CLR_INVALID);
    EXPECT_EQ(win::SetPixel(dib.dc, -1, 0, 0), win::CLR_INVALID);
}

}  // namespace
