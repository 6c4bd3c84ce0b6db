#pragma once
// Windows to draw on and DIB sections to draw from, released at the end of
// each test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/win/Gdi.h"
#include "platform/win/Window.h"
#include "platform/win/internal/WindowObject.h"

namespace gditest {

// What a fresh window surface holds before anything draws on it.
inline constexpr std::uint32_t kBackground = 0x00F0F0F0;

inline win::BITMAPINFO MakeInfo(int width, int height, int bitCount) {
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<win::WORD>(bitCount);
    info.bmiHeader.biCompression = win::BI_RGB;
    return info;
}

// A section selected into a memory context; both deleted in the right order.
struct Section {
    win::HDC dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    std::uint8_t* bits = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    bool bottomUp = true;

    Section(int w, int h, int bitCount) : width(w), height(h < 0 ? -h : h) {
        const win::BITMAPINFO info = MakeInfo(w, h, bitCount);
        void* p = nullptr;
        bitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<std::uint8_t*>(p);
        dc = win::CreateCompatibleDC(nullptr);
        win::SelectObject(dc, bitmap);
        bytesPerPixel = bitCount / 8;
        stride = (static_cast<std::size_t>(w) * bytesPerPixel + 3) & ~std::size_t{3};
        bottomUp = h > 0;
    }
    ~Section() {
        win::DeleteDC(dc);
        win::DeleteObject(bitmap);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // Where on-screen pixel (x, y) lives, from the layout alone.
    std::uint8_t* At(int x, int y) const {
        const int row = bottomUp ? height - 1 - y : y;
        return bits + stride * static_cast<std::size_t>(row) +
               static_cast<std::size_t>(x) * bytesPerPixel;
    }
    void Put(int x, int y, std::uint32_t rgb) const {
        std::uint8_t* p = At(x, y);
        p[0] = static_cast<std::uint8_t>(rgb);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb >> 16);
    }
    // A colour that differs at every pixel of a section up to 4096 wide.
    static std::uint32_t Pattern(int x, int y) {
        return (static_cast<std::uint32_t>(x & 0xFF) << 16) |
               (static_cast<std::uint32_t>(y & 0xFF) << 8) |
               static_cast<std::uint32_t>(((x >> 8) << 4 | (y >> 8)) ^ 0x5A);
    }
    void FillPattern() const {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Put(x, y, Pattern(x, y));
            }
        }
    }
};

// A top-level window with a client area of the given size, destroyed at the
// end of the test.
struct TestWindow {
    win::HWND hwnd = nullptr;

    TestWindow(int width, int height) {
        win::WindowCreateParams params;
        params.className = "static";
        params.style = win::WS_POPUP;
        params.rect = win::RECT{0, 0, width, height};
        hwnd = win::CreateWindowObject(params);
    }
    ~TestWindow() {
        if (win::IsWindow(hwnd)) {
            win::DestroyWindow(hwnd);
        }
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    const win::Surface& Surface() const { return win::FindWindowObject(hwnd)->surface; }
    std::uint32_t Pixel(int x, int y) const { return Surface().Pixel(x, y); }

    // Blits the whole of the section at (x, y) through a context of its own.
    bool Blit(const Section& from, int x, int y, int w, int h, int xs = 0, int ys = 0) const {
        win::HDC hdc = win::GetDC(hwnd);
        const bool ok = win::BitBlt(hdc, x, y, w, h, from.dc, xs, ys, win::SRCCOPY) != 0;
        EXPECT_EQ(win::ReleaseDC(hwnd, hdc), 1);
        return ok;
    }
};

}  // namespace gditest
