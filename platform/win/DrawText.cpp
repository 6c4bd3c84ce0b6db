/*
 * Draws text and solid rectangles straight into the pixels of a context's target. The setters
 * store colours and background mode in the context record, and DrawText reads them back when it
 * draws. The window manager turns the text into a coverage map the size of the rectangle; DrawText
 * then fills the background if asked and blends the ink through that map. Both drawing calls clip
 * to the target and end with Finish once their pixels are set.
 */
#include "platform/win/DrawText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/WindowManager.h"
#include "platform/win/internal/DeviceContext.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

// 0x00BBGGRR to the surface's 0x00RRGGBB.
std::uint32_t ToRgb(COLORREF color) {
    // Red and blue swap places: 0x000000FF, red as a COLORREF, becomes 0x00FF0000.
    return (static_cast<std::uint32_t>(GetRValue(color)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(color)) << 8) | GetBValue(color);
}

// over blended onto under by coverage (0..255), per channel, rounded.
std::uint32_t Mix(std::uint32_t under, std::uint32_t over, unsigned coverage) {
    std::uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned u = (under >> shift) & 0xFF;
        const unsigned o = (over >> shift) & 0xFF;
        // The weights add up to 255, and the added 127 rounds to nearest: 10 over 0 at coverage
        // 141 is 1410 / 255 = 5.53 and gives 6, not 5.
        const unsigned mixed = (o * coverage + u * (255 - coverage) + 127) / 255;
        result |= static_cast<std::uint32_t>(mixed) << shift;
    }
    return result;
}

// The dialog font of the context's window (a control uses its dialog's),
// or the system's dialog font.
void FontOf(const DeviceContext& context, std::string& name, int& points) {
    name.clear();
    points = 0;
    // Climbs from the window through its parents and stops at the first dialog, so a dialog inside
    // another uses its own font. For a memory context the loop never runs, and the name stays
    // empty with 0 points.
    for (HWND hwnd = context.kind == DcKind::Window ? context.window : nullptr; hwnd != nullptr;) {
        const WindowObject* window = FindWindowObject(hwnd);
        if (window == nullptr) {
            return;
        }
        if (window->wm.isDialog) {
            name = window->wm.fontName;
            points = window->wm.pointSize;
            return;
        }
        hwnd = window->parent;
    }
}

// Fills the part of the rectangle that lies on the target.
void Fill(DrawTarget& target, int x, int y, int width, int height, std::uint32_t rgb) {
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    // The far edges come from the unclipped x and y, so clipping shortens the rectangle instead of
    // moving it: x -3 with width 10 fills columns 0 to 6.
    const int right = std::min(x + width, target.Width());
    const int bottom = std::min(y + height, target.Height());
    for (int row = top; row < bottom; ++row) {
        for (int col = left; col < right; ++col) {
            target.Set(col, row, rgb);
        }
    }
}

// Sets one of the context's colours; the one before, or CLR_INVALID.
COLORREF Replace(HDC hdc, COLORREF DeviceContext::*field, COLORREF color) {
    DeviceContext* context = FindDeviceContext(hdc);
    if (context == nullptr) {
        return CLR_INVALID;
    }
    const COLORREF previous = context->*field;
    // Dropping the top byte keeps a stored colour from ever equalling CLR_INVALID, which callers
    // take as failure.
    context->*field = color & 0x00FFFFFF;
    return previous;
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return Replace(hdc, &DeviceContext::textColor, color);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return Replace(hdc, &DeviceContext::bkColor, color);
}

int SetBkMode(HDC hdc, int mode) {
    DeviceContext* context = FindDeviceContext(hdc);
    // An unknown mode leaves the context as it was; 0 is neither mode, so it can't be mistaken for
    // a previous value.
    if (context == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    const int previous = context->bkMode;
    context->bkMode = mode;
    return previous;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    if ((rop != BLACKNESS && rop != WHITENESS) || width < 0 || height < 0) {
        return FALSE;
    }
    DrawTarget target = TargetOf(hdc);
    if (target.surface == nullptr && target.section == nullptr) {
        return FALSE;
    }
    Fill(target, x, y, width, height, rop == WHITENESS ? 0x00FFFFFFu : 0u);
    target.Finish();
    return TRUE;
}

int DrawText(HDC hdc, const char* text, int count, const RECT* rect, UINT format) {
    const DeviceContext* context = FindDeviceContext(hdc);
    WindowManager* manager = GetWindowManager();
    DrawTarget target = TargetOf(hdc);
    if (context == nullptr || manager == nullptr || text == nullptr || rect == nullptr ||
        (target.surface == nullptr && target.section == nullptr)) {
        return 0;
    }
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // Any negative count, not just -1, means the text runs to its terminating zero.
    const std::string line(text, count < 0 ? std::strlen(text) : static_cast<std::size_t>(count));
    std::string fontName;
    int points = 0;
    FontOf(*context, fontName, points);
    std::vector<std::uint8_t> coverage;
    RECT bounds{};
    // The map must hold one byte per pixel of the rectangle, row by row; the size check keeps the
    // index in the loop below within it.
    if (!manager->RenderText(line, fontName, points, width, height, format, coverage, bounds) ||
        coverage.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return 0;
    }
    // The bounds are relative to the rectangle, hence the added offsets. This fill has to come
    // before the ink, because partly covered pixels blend with what is already there.
    if (context->bkMode == OPAQUE) {
        Fill(target, rect->left + bounds.left, rect->top + bounds.top, bounds.right - bounds.left,
             bounds.bottom - bounds.top, ToRgb(context->bkColor));
    }
    const std::uint32_t ink = ToRgb(context->textColor);
    for (int row = 0; row < height; ++row) {
        const int y = rect->top + row;
        if (y < 0 || y >= target.Height()) {
            continue;
        }
        for (int col = 0; col < width; ++col) {
            const int x = rect->left + col;
            // The index uses the rectangle's own row and column, so clipping doesn't shift the
            // glyphs: with left at -5, column 5 lands on x 0.
            const unsigned cover = coverage[static_cast<std::size_t>(row) * width + col];
            if (x < 0 || x >= target.Width() || cover == 0) {
                continue;
            }
            target.Set(x, y, cover == 255 ? ink : Mix(target.Get(x, y), ink, cover));
        }
    }
    target.Finish();
    // The full text height, even when part of it fell outside the target.
    return bounds.bottom - bounds.top;
}

}  // namespace win
