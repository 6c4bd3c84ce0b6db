// Copying pixels between what device contexts draw on: window surfaces
// (0x00RRGGBB) and DIB sections (blue, green, red[, unused] bytes).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/win/internal/DeviceContext.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

// Built by shifts, so the result does not depend on the machine's byte order: the bytes 0x10,
// 0x20, 0x30 give 0x00302010, with the top byte zero.
std::uint32_t FromBgr(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
           static_cast<std::uint32_t>(p[0]);
}

// Writes exactly three bytes. In a section with four bytes per pixel the unused byte keeps its old
// value.
void ToBgr(std::uint32_t rgb, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(rgb);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb >> 16);
}

// n pixels of the row at (x, y) as 0x00RRGGBB.
void ReadRow(const DrawTarget& t, int x, int y, int n, std::uint32_t* out) {
    // A surface row already holds 32-bit pixels, so it is copied as it stands. Without a surface
    // the section is used unchecked: callers must first rule out an empty target and clip x, y and
    // n to its size.
    if (t.surface != nullptr) {
        std::memcpy(out, t.surface->Row(y) + x, static_cast<std::size_t>(n) * 4);
        return;
    }
    const int bpp = t.section->BytesPerPixel();
    const std::uint8_t* p = t.section->RowOnScreen(y) + static_cast<std::size_t>(x) * bpp;
    for (int i = 0; i < n; ++i, p += bpp) {
        out[i] = FromBgr(p);
    }
}

void WriteRow(const DrawTarget& t, int x, int y, int n, const std::uint32_t* in) {
    if (t.surface != nullptr) {
        std::memcpy(t.surface->Row(y) + x, in, static_cast<std::size_t>(n) * 4);
        return;
    }
    const int bpp = t.section->BytesPerPixel();
    std::uint8_t* p = t.section->RowOnScreen(y) + static_cast<std::size_t>(x) * bpp;
    for (int i = 0; i < n; ++i, p += bpp) {
        ToBgr(in[i], p);
    }
}

// Compares the pixels' owners, not the handles, so two device contexts drawing on one surface or
// section count as the same. The null checks keep two empty targets from matching.
bool SameTarget(const DrawTarget& a, const DrawTarget& b) {
    return (a.surface != nullptr && a.surface == b.surface) ||
           (a.section != nullptr && a.section == b.section);
}

// Copies a clipped rectangle, in pieces that fit a buffer on the stack. When
// source and destination are the same pixels, rows and pieces go in the
// order that reads every source pixel before it is overwritten.
void CopyRect(const DrawTarget& dst, int x, int y, const DrawTarget& src, int xs, int ys, int w,
              int h) {
    constexpr int kPiece = 256;
    std::uint32_t buffer[kPiece];
    const bool same = SameTarget(dst, src);
    // With ys 3, y 5 and h 4, r runs 3, 2, 1, 0: row 6 is copied to row 8 before row 4 overwrites
    // it.
    const bool upward = same && y > ys;
    const bool leftward = same && x > xs;
    for (int i = 0; i < h; ++i) {
        const int r = upward ? h - 1 - i : i;
        for (int done = 0; done < w; done += kPiece) {
            const int n = std::min(kPiece, w - done);
            // For w 600 going leftward, the pieces start at columns 344, 88 and 0, the last being
            // 88 wide. Overlap inside one piece does no harm, because the whole piece is in the
            // buffer before any of it is written.
            const int c = leftward ? w - done - n : done;
            ReadRow(src, xs + c, ys + r, n, buffer);
            WriteRow(dst, x + c, y + r, n, buffer);
        }
    }
}

}  // namespace

// An empty target measures 0 by 0, so the range checks in GetPixel and SetPixel also turn away a
// device context with nothing to draw on.
int DrawTarget::Width() const {
    return surface != nullptr ? surface->Width() : section != nullptr ? section->width : 0;
}

int DrawTarget::Height() const {
    return surface != nullptr ? surface->Height() : section != nullptr ? section->height : 0;
}

std::uint32_t DrawTarget::Get(int x, int y) const {
    std::uint32_t rgb = 0;
    ReadRow(*this, x, y, 1, &rgb);
    return rgb;
}

void DrawTarget::Set(int x, int y, std::uint32_t rgb) {
    WriteRow(*this, x, y, 1, &rgb);
}

// To be called once after the writing is done. Pixels of a section need no notice.
void DrawTarget::Finish() const {
    if (surface != nullptr && window != nullptr) {
        NotifySurfaceChanged(window);
    }
}

// Returns an empty target when there is nothing to draw on. The pointers are borrowed from the
// window or section, so each drawing call looks them up afresh.
DrawTarget TargetOf(HDC hdc) {
    DrawTarget target;
    const DeviceContext* context = FindDeviceContext(hdc);
    if (context == nullptr) {
        return target;
    }
    if (context->kind == DcKind::Window) {
        if (WindowObject* window = FindWindowObject(context->window)) {
            target.surface = &window->surface;
            target.window = context->window;
        }
        return target;
    }
    DibSection* section = FindDibSection(context->bitmap);
    // A stock section leaves the target empty, so BitBlt on it returns FALSE.
    if (section != nullptr && !section->stock) {
        target.section = section;
    }
    return target;
}

BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
            DWORD rop) {
    if (rop != SRCCOPY || width < 0 || height < 0) {
        return FALSE;
    }
    const DrawTarget dst = TargetOf(hdc);
    const DrawTarget src = TargetOf(hdcSrc);
    if ((dst.surface == nullptr && dst.section == nullptr) ||
        (src.surface == nullptr && src.section == nullptr)) {
        return FALSE;
    }
    // Clip in 64 bits: the arguments may be anywhere in int's range.
    const auto clip = [](std::int64_t at, std::int64_t atSrc, std::int64_t size,
                         std::int64_t dstSize, std::int64_t srcSize, std::int64_t& first,
                         std::int64_t& last) {
        // Offsets into the rectangle, last exclusive. With at -10, atSrc 5, size 100, dstSize 50
        // and srcSize 80, first is 10 and last is min(100, 60, 75) = 60: source columns 15 to 64
        // land on 0 to 49.
        first = std::max({std::int64_t{0}, -at, -atSrc});
        last = std::min({size, dstSize - at, srcSize - atSrc});
    };
    std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    clip(x, xSrc, width, dst.Width(), src.Width(), c0, c1);
    clip(y, ySrc, height, dst.Height(), src.Height(), r0, r1);
    if (c1 <= c0 || r1 <= r0) {
        return TRUE;  // nothing of the rectangle lies on both
    }
    // Both origins move by the same offset, so pixels keep their pairing. After clipping the
    // values fit in int again.
    CopyRect(dst, static_cast<int>(x + c0), static_cast<int>(y + r0), src,
             static_cast<int>(xSrc + c0), static_cast<int>(ySrc + r0), static_cast<int>(c1 - c0),
             static_cast<int>(r1 - r0));
    dst.Finish();
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    const DrawTarget target = TargetOf(hdc);
    if (x < 0 || y < 0 || x >= target.Width() || y >= target.Height()) {
        return CLR_INVALID;
    }
    const std::uint32_t rgb = target.Get(x, y);
    // A COLORREF keeps red in its low byte, the reverse of the stored order: 0x00FF0000 in the
    // target comes back as 0x000000FF.
    return RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    DrawTarget target = TargetOf(hdc);
    if (x < 0 || y < 0 || x >= target.Width() || y >= target.Height()) {
        return CLR_INVALID;
    }
    target.Set(x, y,
               (static_cast<std::uint32_t>(GetRValue(color)) << 16) |
                   (static_cast<std::uint32_t>(GetGValue(color)) << 8) | GetBValue(color));
    target.Finish();
    // The top byte of the colour is neither stored nor returned.
    return color & 0x00FFFFFF;
}

}  // namespace win
