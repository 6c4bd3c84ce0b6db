/*
 * Runs the paint cycle of a window and draws icons into device contexts. InvalidateRect marks the
 * window and posts WM_PAINT; the handler then calls BeginPaint, which clears the mark and opens
 * the device context, and EndPaint, which closes it. DrawIcon works on any context that TargetOf
 * resolves to a surface or a section, blending pixel by pixel.
 */
#include "platform/win/Paint.h"

#include "platform/win/Icon.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/ThreadCheck.h"
#include "platform/win/internal/DeviceContext.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    VELUNOR_ASSERT_MAIN_THREAD();
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr || window->messageOnly) {
        return FALSE;
    }
    // Many invalidations before the next paint collapse into one WM_PAINT.
    if (!window->wm.paintPending) {
        window->wm.paintPending = true;
        PostMessage(hwnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    VELUNOR_ASSERT_MAIN_THREAD();
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr || paint == nullptr) {
        return nullptr;
    }
    // Cleared before any drawing, so an InvalidateRect made while painting posts a fresh WM_PAINT.
    // Left set, it would keep later invalidations from posting.
    window->wm.paintPending = false;
    *paint = PAINTSTRUCT{};
    paint->hdc = OpenWindowDC(hwnd);
    paint->fErase = FALSE;  // the surface keeps its pixels: nothing to erase
    // The whole surface, because InvalidateRect ignores the rectangle it is given.
    paint->rcPaint = RECT{0, 0, window->surface.Width(), window->surface.Height()};
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    VELUNOR_ASSERT_MAIN_THREAD();
    if (paint == nullptr || paint->hdc == nullptr) {
        return FALSE;
    }
    return CloseWindowDC(hwnd, paint->hdc);
}

namespace {

// Mixes each 8-bit channel by alpha, adding 127 to round to nearest: 100 over 200 at alpha 128
// gives (12800 + 25400 + 127) / 255 = 150. The top byte of the result is 0.
std::uint32_t Blend(std::uint32_t under, std::uint32_t argb) {
    const std::uint32_t alpha = argb >> 24;
    if (alpha == 255) {
        return argb & 0x00FFFFFF;
    }
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t a = (argb >> shift) & 0xFF;
        const std::uint32_t b = (under >> shift) & 0xFF;
        out |= ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    const IconImage* image = GetIconImage(icon);
    DrawTarget target = TargetOf(hdc);
    if (image == nullptr || (target.surface == nullptr && target.section == nullptr)) {
        return FALSE;
    }
    for (int row = 0; row < image->height; ++row) {
        const int ty = y + row;
        // Clips by pixel, so an icon may hang over any edge: at y = -2 its first two rows are
        // skipped.
        if (ty < 0 || ty >= target.Height()) {
            continue;
        }
        for (int col = 0; col < image->width; ++col) {
            const int tx = x + col;
            if (tx < 0 || tx >= target.Width()) {
                continue;
            }
            const std::uint32_t argb =
                image->pixels[static_cast<std::size_t>(row * image->width + col)];
            // Fully transparent pixels are not written at all, which leaves the target as it was.
            if ((argb >> 24) != 0) {
                target.Set(tx, ty, Blend(target.Get(tx, ty), argb));
            }
        }
    }
    target.Finish();
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        // An unknown index gives 0, not an error.
        default:
            return 0;
    }
}

}  // namespace win
