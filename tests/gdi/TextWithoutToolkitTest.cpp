// Without a window manager (no toolkit to lay text out) DrawText draws
// nothing and says so; the fills need none.

#include <gtest/gtest.h>

#include "GdiTestSupport.h"
#include "platform/win/DrawText.h"
#include "platform/win/WindowManager.h"

namespace {

using gditest::kBackground;
using gditest::TestWindow;

TEST(TextWithoutToolkit, DrawTextDrawsNothingAndGivesZero) {
    ASSERT_EQ(win::GetWindowManager(), nullptr);
    TestWindow window(40, 20);
    win::HDC hdc = win::GetDC(window.hwnd);
    const win::RECT rect{0, 0, 40, 20};
    EXPECT_EQ(win::DrawText(hdc, "カメラ", -1, &rect, win::DT_CENTER), 0);
    EXPECT_EQ(window.Pixel(20, 10), kBackground);
    EXPECT_TRUE(win::PatBlt(hdc, 0, 0, 40, 20, win::BLACKNESS));
    EXPECT_EQ(win::SetTextColor(hdc, win::RGB(1, 2, 3)), 0u) << "black at first";
    EXPECT_EQ(win::SetTextColor(hdc, 0), win::RGB(1, 2, 3));
    win::ReleaseDC(window.hwnd, hdc);
    EXPECT_EQ(window.Pixel(20, 10), 0u);
}

}  // namespace
