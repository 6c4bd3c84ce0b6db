// Handles of contexts and bitmaps: what is selected where, what may be
// deleted when, and stale or unknown handles failing cleanly.

#include <gtest/gtest.h>

#include "GdiTestSupport.h"

namespace {

using gditest::kBackground;
using gditest::MakeInfo;
using gditest::Section;
using gditest::TestWindow;

// Makes a 24-bit section without a reference context. The caller owns the handle and has to delete
// it, which works only once no context has it selected. A caller that wants to write pixels passes
// bits to receive their address; the default null is for tests that need only the handle.
win::HBITMAP NewSection(int w, int h, void** bits = nullptr) {
    const win::BITMAPINFO info = MakeInfo(w, h, 24);
    return win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, bits, nullptr, 0);
}

// Follows the chain of selections: the stock bitmap gives way to first, first to second, and
// second to the stock bitmap again, each call handing back the one it displaced.
TEST(GdiHandles, SelectObjectReturnsWhatWasSelectedBefore) {
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    win::HBITMAP first = NewSection(4, 4);
    win::HBITMAP second = NewSection(4, 4);
    win::HGDIOBJ stock = win::SelectObject(dc, first);
    ASSERT_NE(stock, nullptr);  // the new context's own 1 by 1 bitmap
    EXPECT_NE(stock, first);
    EXPECT_EQ(win::SelectObject(dc, second), first);
    // Putting the stock bitmap back leaves both sections unselected, which the two DeleteObject
    // calls below depend on: a section still selected in a live context is not deleted.
    EXPECT_EQ(win::SelectObject(dc, stock), second);
    EXPECT_TRUE(win::DeleteObject(first));
    EXPECT_TRUE(win::DeleteObject(second));
    EXPECT_TRUE(win::DeleteDC(dc));
}

TEST(GdiHandles, SelectedSectionOutlivesItsDeleteUntilTheContextGoes) {
    TestWindow window(4, 4);
    void* bits = nullptr;
    win::HBITMAP bitmap = NewSection(4, 4, &bits);
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::SelectObject(dc, bitmap);

    // Deleting the section while it is selected fails and changes nothing:
    // its pixels stay writable and the context still draws from them.
    EXPECT_FALSE(win::DeleteObject(bitmap));
    // Rows are stored bottom-up, so the memory starts with the lowest row, y = 3, and the third
    // byte of a pixel is its red. The other bytes are still the zeros of a new section, hence
    // exactly 0xFF0000 on the window.
    static_cast<std::uint8_t*>(bits)[2] = 0xFF;  // on-screen (0, 3): red
    win::HDC hdc = win::GetDC(window.hwnd);
    EXPECT_TRUE(win::BitBlt(hdc, 0, 0, 4, 4, dc, 0, 0, win::SRCCOPY));
    win::ReleaseDC(window.hwnd, hdc);
    EXPECT_EQ(window.Pixel(0, 3), 0xFF0000u);

    // The context is deleted with the section still selected; then the
    // section can go, once.
    EXPECT_TRUE(win::DeleteDC(dc));
    EXPECT_TRUE(win::DeleteObject(bitmap));
    // The first successful delete uses the handle up; a repeat reports failure, for the section
    // and the context alike.
    EXPECT_FALSE(win::DeleteObject(bitmap));
    EXPECT_FALSE(win::DeleteDC(dc));
}

TEST(GdiHandles, ASectionIsSelectedIntoOneContextAtATime) {
    win::HBITMAP bitmap = NewSection(2, 2);
    win::HDC a = win::CreateCompatibleDC(nullptr);
    // A memory context serves as the reference here, where the other tests pass null; both are
    // accepted.
    win::HDC b = win::CreateCompatibleDC(a);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(win::SelectObject(a, bitmap), nullptr);
    // The refused selection leaves the section in a and b with its own bitmap, so the later select
    // into b still has a previous object to return.
    EXPECT_EQ(win::SelectObject(b, bitmap), nullptr);
    EXPECT_EQ(win::SelectObject(a, bitmap), bitmap);  // already there
    // Selecting something else into a frees the section for b.
    win::HBITMAP other = NewSection(2, 2);
    EXPECT_EQ(win::SelectObject(a, other), bitmap);
    EXPECT_NE(win::SelectObject(b, bitmap), nullptr);
    // Contexts go first: a still holds other and b still holds bitmap, and deleting the contexts
    // is what releases both sections for the deletes that follow.
    EXPECT_TRUE(win::DeleteDC(a));
    EXPECT_TRUE(win::DeleteDC(b));
    EXPECT_TRUE(win::DeleteObject(bitmap));
    EXPECT_TRUE(win::DeleteObject(other));
}

TEST(GdiHandles, WindowContextsGoBackWithReleaseDCOnly) {
    TestWindow window(4, 4);
    TestWindow other(4, 4);
    win::HDC hdc = win::GetDC(window.hwnd);
    ASSERT_NE(hdc, nullptr);
    // A refused DeleteDC must not use the context up: the same handle is still given back
    // successfully below.
    EXPECT_FALSE(win::DeleteDC(hdc));
    EXPECT_EQ(win::ReleaseDC(other.hwnd, hdc), 0);  // not that window's
    EXPECT_EQ(win::SelectObject(hdc, NewSection(1, 1)), nullptr);
    EXPECT_EQ(win::ReleaseDC(window.hwnd, hdc), 1);
    EXPECT_EQ(win::ReleaseDC(window.hwnd, hdc), 0);

    // The reverse case: a memory context belongs to no window, so ReleaseDC returns 0 and leaves
    // it alive for DeleteDC.
    win::HDC memory = win::CreateCompatibleDC(nullptr);
    EXPECT_EQ(win::ReleaseDC(window.hwnd, memory), 0);
    EXPECT_TRUE(win::DeleteDC(memory));
}

TEST(GdiHandles, StaleAndUnknownHandlesFailCleanly) {
    TestWindow window(8, 8);
    Section source(8, 8, 24);
    source.FillPattern();

    win::HDC released = win::GetDC(window.hwnd);
    win::ReleaseDC(window.hwnd, released);
    win::HDC emptyMemory = win::CreateCompatibleDC(nullptr);  // only its stock bitmap
    win::HDC deleted = win::CreateCompatibleDC(nullptr);
    win::DeleteDC(deleted);
    // A value no call handed out, to be rejected by lookup and not followed as a pointer.
    win::HDC unknown = reinterpret_cast<win::HDC>(std::uintptr_t{0x1234});

    struct Case {
        const char* what;
        win::HDC dst;
        win::HDC src;
        int width;
        win::DWORD rop;
    };
    // A valid destination, so that the rows with a bad source, operation or width fail for that
    // reason alone.
    win::HDC live = win::GetDC(window.hwnd);
    const Case cases[] = {
        {"to a released window context", released, source.dc, 8, win::SRCCOPY},
        {"to a deleted memory context", deleted, source.dc, 8, win::SRCCOPY},
        {"to an unknown context", unknown, source.dc, 8, win::SRCCOPY},
        {"to null", nullptr, source.dc, 8, win::SRCCOPY},
        {"from a memory context with no section", live, emptyMemory, 8, win::SRCCOPY},
        {"from a deleted context", live, deleted, 8, win::SRCCOPY},
        {"from null", live, nullptr, 8, win::SRCCOPY},
        {"another raster operation", live, source.dc, 8, 0x00EE0086},
        {"a negative width", live, source.dc, -8, win::SRCCOPY},
    };
    // Each row departs from a valid 8 by 8 copy in one respect, so a success points straight at
    // the check that let it through.
    for (const Case& c : cases) {
        EXPECT_FALSE(win::BitBlt(c.dst, 0, 0, c.width, 8, c.src, 0, 0, c.rop)) << c.what;
    }
    // A refused copy must draw nothing at all, not even part of the rectangle, so the whole window
    // is checked after all the attempts.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(window.Pixel(x, y), kBackground);
        }
    }
    win::ReleaseDC(window.hwnd, live);

    // Null is a valid reference context, but a deleted one is refused and not treated as null.
    EXPECT_EQ(win::CreateCompatibleDC(deleted), nullptr);
    EXPECT_EQ(win::SelectObject(unknown, source.bitmap), nullptr);
    EXPECT_EQ(win::SelectObject(emptyMemory, reinterpret_cast<win::HGDIOBJ>(emptyMemory)),
              nullptr);  // a context is not a bitmap
    EXPECT_FALSE(win::DeleteObject(nullptr));
    EXPECT_EQ(win::GetDC(nullptr), nullptr);
    EXPECT_EQ(win::GetPixel(deleted, 0, 0), win::CLR_INVALID);
    // The failed selections above left this context intact, so it can still be deleted.
    EXPECT_TRUE(win::DeleteDC(emptyMemory));
}

TEST(GdiHandles, AGivenBackContextStaysStaleWhenItsRecordIsReused) {
    TestWindow window(4, 4);
    Section source(4, 4, 24);
    source.FillPattern();
    win::HDC first = win::GetDC(window.hwnd);
    ASSERT_EQ(win::ReleaseDC(window.hwnd, first), 1);
    // Both new contexts are made after first was given back, so either may take over its record.
    // Their handles must still differ from first, or the stale handle would reach a live context.
    win::HDC second = win::GetDC(window.hwnd);
    win::HDC memory = win::CreateCompatibleDC(nullptr);
    EXPECT_NE(second, first);
    EXPECT_NE(memory, first);
    EXPECT_FALSE(win::BitBlt(first, 0, 0, 4, 4, source.dc, 0, 0, win::SRCCOPY));
    EXPECT_EQ(win::ReleaseDC(window.hwnd, first), 0);
    EXPECT_FALSE(win::DeleteDC(first));
    EXPECT_EQ(window.Pixel(0, 0), kBackground);
    // The live ones are unaffected.
    EXPECT_TRUE(win::BitBlt(second, 0, 0, 4, 4, source.dc, 0, 0, win::SRCCOPY));
    EXPECT_EQ(window.Pixel(0, 0), Section::Pattern(0, 0));
    EXPECT_EQ(win::ReleaseDC(window.hwnd, second), 1);
    EXPECT_TRUE(win::DeleteDC(memory));
}

TEST(GdiHandles, ContextOfADestroyedWindowDrawsNothing) {
    auto window = std::make_unique<TestWindow>(4, 4);
    // Copied out because the window object is gone after the reset, while the test still needs its
    // handle value.
    const win::HWND hwnd = window->hwnd;
    Section source(4, 4, 24);
    win::HDC hdc = win::GetDC(hwnd);
    window.reset();
    EXPECT_FALSE(win::BitBlt(hdc, 0, 0, 4, 4, source.dc, 0, 0, win::SRCCOPY));
    EXPECT_EQ(win::GetDC(hwnd), nullptr);
    EXPECT_EQ(win::ReleaseDC(hwnd, hdc), 1);  // still given back
}

TEST(GdiHandles, CreateDIBSectionRefusesWhatItCannotMake) {
    struct Case {
        const char* what;
        win::BITMAPINFO info;
        win::UINT usage;
        win::HANDLE section;
        win::HDC hdc;
    };
    // Starts from an acceptable 8 by 8, 24-bit header and lets the row spoil it, so the refusal
    // can be put down to that change.
    auto with = [](auto change) {
        win::BITMAPINFO info = MakeInfo(8, 8, 24);
        change(info.bmiHeader);
        return info;
    };
    // Only its address matters: it stands in as a non-null section handle in one row and as the
    // starting value of bits in the loop.
    int mapping = 0;
    // Two rows guard the size arithmetic. INT32_MIN has no positive counterpart in 32 bits, so it
    // cannot simply be negated into a top-down height. At 100000 by 100000, a row takes 300000
    // bytes and the whole 30,000,000,000, more than 32 bits can count.
    const Case cases[] = {
        {"8 bits per pixel", with([](auto& h) { h.biBitCount = 8; }), win::DIB_RGB_COLORS, nullptr,
         nullptr},
        {"16 bits per pixel", with([](auto& h) { h.biBitCount = 16; }), win::DIB_RGB_COLORS,
         nullptr, nullptr},
        {"two planes", with([](auto& h) { h.biPlanes = 2; }), win::DIB_RGB_COLORS, nullptr,
         nullptr},
        {"bit fields", with([](auto& h) { h.biCompression = 3; }), win::DIB_RGB_COLORS, nullptr,
         nullptr},
        {"zero width", with([](auto& h) { h.biWidth = 0; }), win::DIB_RGB_COLORS, nullptr, nullptr},
        {"negative width", with([](auto& h) { h.biWidth = -8; }), win::DIB_RGB_COLORS, nullptr,
         nullptr},
        {"zero height", with([](auto& h) { h.biHeight = 0; }), win::DIB_RGB_COLORS, nullptr,
         nullptr},
        {"lowest height", with([](auto& h) { h.biHeight = INT32_MIN; }), win::DIB_RGB_COLORS,
         nullptr, nullptr},
        {"too large", with([](auto& h) { h.biWidth = h.biHeight = 100000; }), win::DIB_RGB_COLORS,
         nullptr, nullptr},
        {"short header", with([](auto& h) { h.biSize = 12; }), win::DIB_RGB_COLORS, nullptr,
         nullptr},
        {"palette colours", MakeInfo(8, 8, 24), 1, nullptr, nullptr},
        {"a file mapping", MakeInfo(8, 8, 24), win::DIB_RGB_COLORS, &mapping, nullptr},
        {"an unknown context", MakeInfo(8, 8, 24), win::DIB_RGB_COLORS, nullptr,
         reinterpret_cast<win::HDC>(std::uintptr_t{0x1238})},
    };
    for (const Case& c : cases) {
        // Starts non-null so that the null expected afterwards proves the failing call cleared it.
        void* bits = &mapping;
        EXPECT_EQ(win::CreateDIBSection(c.hdc, &c.info, c.usage, &bits, c.section, 0), nullptr)
            << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
    EXPECT_EQ(win::CreateDIBSection(nullptr, nullptr, win::DIB_RGB_COLORS, nullptr, nullptr, 0),
              nullptr);
}

TEST(GdiHandles, SurfaceKeepsWhatWasLastDrawn) {
    TestWindow window(6, 5);
    TestWindow neighbour(6, 5);
    {
        Section source(6, 5, 24);
        source.FillPattern();
        ASSERT_TRUE(window.Blit(source, 0, 0, 6, 5));
    }  // the section and its context are gone
    // Contexts come and go, another window is drawn on, the loop runs: the
    // first window's pixels stay as drawn.
    for (int i = 0; i < 3; ++i) {
        win::ReleaseDC(window.hwnd, win::GetDC(window.hwnd));
    }
    Section black(6, 5, 24);
    ASSERT_TRUE(neighbour.Blit(black, 0, 0, 6, 5));
    // Taken after the neighbour was drawn on and before the window's own second copy, so the final
    // comparison covers that copy. Only an increase is required, not a particular step.
    const std::uint64_t version = window.Surface().Version();
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            ASSERT_EQ(window.Pixel(x, y), Section::Pattern(x, y));
            ASSERT_EQ(neighbour.Pixel(x, y), 0u);
        }
    }
    // Drawing again changes the pixels and tells the display.
    ASSERT_TRUE(window.Blit(black, 0, 0, 2, 2));
    // The 2 by 2 copy covers x and y from 0 to 1: (1, 1) is its last pixel and turns black, while
    // (2, 2) lies just outside and keeps the first drawing.
    EXPECT_EQ(window.Pixel(1, 1), 0u);
    EXPECT_EQ(window.Pixel(2, 2), Section::Pattern(2, 2));
    EXPECT_GT(window.Surface().Version(), version);
}

}  // namespace
