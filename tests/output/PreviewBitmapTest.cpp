// The preview bitmap: what Create builds, what a failed Create leaves, and
// what the destructor releases.

#include <gtest/gtest.h>

#include "TickRig.h"
#include "platform/win/internal/DeviceContext.h"

namespace {

TEST(PreviewBitmap, CreateBuildsTheSectionAndItsContext) {
    velunor::CPreviewBitmap preview;
    ASSERT_TRUE(preview.Create(nullptr, 128, 120, 24));
    EXPECT_EQ(preview.m_nWidth, 128);
    EXPECT_EQ(preview.m_nHeight, 120);
    ASSERT_NE(preview.m_pInfo, nullptr);
    const win::BITMAPINFOHEADER& h = preview.m_pInfo->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 128);
    // A positive height means that the rows are stored bottom-up, so the bottom row on screen
    // begins at byte 0.
    EXPECT_EQ(h.biHeight, 120);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, win::BI_RGB);
    // Zero is allowed for uncompressed BI_RGB bitmaps, whose size follows from the other fields.
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    ASSERT_NE(preview.m_pBits, nullptr);
    ASSERT_NE(preview.m_hMemDC, nullptr);
    ASSERT_NE(preview.m_hBitmap, nullptr);

    // The section is held by the context: it cannot be selected elsewhere,
    // and it is the source the context copies from.
    win::HDC other = win::CreateCompatibleDC(nullptr);
    EXPECT_EQ(win::SelectObject(other, preview.m_hBitmap), nullptr);
    win::DeleteDC(other);
    const win::DibSection* section = win::FindDibSection(preview.m_hBitmap);
    ASSERT_NE(section, nullptr);
    // 128 pixels of 3 bytes make 384, already a multiple of 4, so the rows carry no padding. 120
    // such rows give the 46080 bytes checked below.
    EXPECT_EQ(section->stride, 384u);
    EXPECT_EQ(section->height, 120);
    // m_pBits must be the section's own memory, not a copy, or bytes written through it would not
    // show when the context is painted from.
    EXPECT_EQ(section->bits.get(), preview.m_pBits);
    // 46080 bytes of black pixels.
    for (int i = 0; i < 46080; ++i) {
        ASSERT_EQ(preview.m_pBits[i], 0) << "byte " << i;
    }
}

// Writes four pixels straight into the bitmap and looks for them on the control, which pins down
// both the row order and the byte order.
TEST(PreviewBitmap, OnScreenCornersAtTheirBytes) {
    outtest::TickRig rig;
    ASSERT_TRUE(rig.created);
    struct Corner {
        int x, y, byte;
        std::uint32_t rgb;
    };
    // The byte of (x, y) is 384 * (119 - y) + 3 * x. For (127, 0) that is 45696 + 381 = 46077, and
    // for (127, 119) it is 381.
    const Corner corners[] = {{0, 0, 45696, 0xFF0000},
                              {127, 0, 46077, 0x00FF00},
                              {0, 119, 0, 0x0000FF},
                              {127, 119, 381, 0x102030}};
    for (const Corner& c : corners) {
        // Blue goes first and red last, so 0x102030 is stored as 30 20 10.
        rig.preview.m_pBits[c.byte] = static_cast<std::uint8_t>(c.rgb);
        rig.preview.m_pBits[c.byte + 1] = static_cast<std::uint8_t>(c.rgb >> 8);
        rig.preview.m_pBits[c.byte + 2] = static_cast<std::uint8_t>(c.rgb >> 16);
    }
    // With a frame present the tick would pack it over the pixels just written.
    rig.store.m_pFrame = nullptr;  // the tick only paints
    rig.Tick();
    for (const Corner& c : corners) {
        EXPECT_EQ(rig.ControlSurface().Pixel(c.x, c.y), c.rgb) << c.x << "," << c.y;
    }
}

TEST(PreviewBitmap, DestructorReleasesContextThenSection) {
    win::HDC dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    {
        velunor::CPreviewBitmap preview;
        ASSERT_TRUE(preview.Create(nullptr, 128, 120, 24));
        // The handles are copied out because the object is gone when they are looked up.
        dc = preview.m_hMemDC;
        bitmap = preview.m_hBitmap;
    }
    // Both are gone: the section could be deleted, so the context went first.
    EXPECT_EQ(win::FindDeviceContext(dc), nullptr);
    EXPECT_EQ(win::FindDibSection(bitmap), nullptr);
    EXPECT_FALSE(win::DeleteObject(bitmap));
}

TEST(PreviewBitmap, FailedCreateLeavesTheObjectEmpty) {
    // Created and deleted at once, this gives a handle that is not null but no longer names a
    // context.
    win::HDC stale = win::CreateCompatibleDC(nullptr);
    win::DeleteDC(stale);
    struct Case {
        const char* what;
        win::HDC hdc;
        int width, height, bits;
    };
    const Case cases[] = {
        {"8 bits per pixel", nullptr, 128, 120, 8},
        {"zero width", nullptr, 0, 120, 24},
        {"zero height", nullptr, 128, 0, 24},
        {"a stale context", stale, 128, 120, 24},
    };
    // Each case gets a new object, so nothing from an earlier one can hide a field left set. Its
    // destructor also runs on the emptied state at the end of each round.
    for (const Case& c : cases) {
        velunor::CPreviewBitmap preview;
        EXPECT_FALSE(preview.Create(c.hdc, c.width, c.height, c.bits)) << c.what;
        EXPECT_EQ(preview.m_pBits, nullptr) << c.what;
        EXPECT_EQ(preview.m_pInfo, nullptr) << c.what;
        EXPECT_EQ(preview.m_nWidth, 0) << c.what;
        EXPECT_EQ(preview.m_nHeight, 0) << c.what;
        EXPECT_EQ(preview.m_hMemDC, nullptr) << c.what;
        EXPECT_EQ(preview.m_hBitmap, nullptr) << c.what;
    }
}

TEST(PreviewBitmap, EmptyObjectReleasesNothing) {
    velunor::CPreviewBitmap live;
    ASSERT_TRUE(live.Create(nullptr, 128, 120, 24));
    { velunor::CPreviewBitmap empty; }
    // Another object's handles are untouched by an empty one going away.
    EXPECT_NE(win::FindDeviceContext(live.m_hMemDC), nullptr);
    EXPECT_NE(win::FindDibSection(live.m_hBitmap), nullptr);
}

// Create may be called again on a live object. The old handles must then find nothing, while the
// last check makes sure that the new section exists, so releasing without rebuilding would not
// pass.
TEST(PreviewBitmap, SecondCreateReleasesTheFirst) {
    velunor::CPreviewBitmap preview;
    ASSERT_TRUE(preview.Create(nullptr, 128, 120, 24));
    const win::HBITMAP first = preview.m_hBitmap;
    const win::HDC firstDc = preview.m_hMemDC;
    ASSERT_TRUE(preview.Create(nullptr, 128, 120, 24));
    EXPECT_EQ(win::FindDibSection(first), nullptr);
    EXPECT_EQ(win::FindDeviceContext(firstDc), nullptr);
    EXPECT_NE(win::FindDibSection(preview.m_hBitmap), nullptr);
}

}  // namespace
