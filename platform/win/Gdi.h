#pragma once
// Device contexts, DIB sections, memory device contexts and BitBlt.
//
// A device context (HDC) draws on one of two things:
// - a window: GetDC gives a context whose (0, 0) is the top left corner of
//   the window's client area, that is of its Surface (0x00RRGGBB pixels);
//   ReleaseDC gives it back;
// - a bitmap: CreateCompatibleDC gives a memory context holding a 1 by 1
//   stock bitmap until SelectObject puts a DIB section into it.
//
// DIB sections keep their pixels in memory of the layer's own, written
// directly through the pointer that CreateDIBSection returns: bottom-up rows
// for a positive height (top-down for a negative one), each row padded to a
// multiple of 4 bytes, pixels blue, green, red (and a fourth, unused byte at
// 32 bits). The pixels are zero (black) when the section is made and stay
// valid until DeleteObject deletes it.
//
// Ownership: a bitmap selected into a memory context cannot be deleted
// (DeleteObject fails and the bitmap stays as it is); deleting the context
// releases the selection, after which DeleteObject succeeds. A bitmap is
// selected into at most one context at a time.
//
// Handles come from a table of the layer's own, are never 0 and never
// reused, so a stale or unknown handle fails cleanly (FALSE, 0 or null).
//
// Threads: the handle table may be used from any thread; a context, and the
// window or bitmap it draws on, is used on one thread at a time (a window's
// context on the main thread).

#include "platform/win/GdiTypes.h"
#include "platform/win/Types.h"

namespace win {

using HANDLE = void*;
using COLORREF = DWORD;  // 0x00BBGGRR

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

// GetPixel's answer for a point outside what the context draws on.
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// A context for drawing on the window's client area; null for an unknown
// window, and for null (the layer has no screen to draw on). Give it back
// with ReleaseDC.
HDC GetDC(HWND hwnd);
// 1 when hdc was the window's context from GetDC and is now released, else 0.
int ReleaseDC(HWND hwnd, HDC hdc);

// A memory context. hdc is the context it is to be compatible with, or null;
// an unknown non-null hdc gives null.
HDC CreateCompatibleDC(HDC hdc);
// Deletes a memory context; the bitmap selected into it is released from it
// (not deleted). FALSE for an unknown handle or a window's context (those
// go back with ReleaseDC).
BOOL DeleteDC(HDC hdc);

// A DIB section of 24 or 32 bits per pixel, BI_RGB, one plane, DIB_RGB_COLORS.
// *bits (when bits is not null) receives the pixel pointer, null on failure.
// hdc may be null or a live context. A file mapping (section not null) is not
// offered: the call fails. Returns null for anything it cannot make.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// Selects a bitmap into a memory context and returns the one selected before;
// null when the context or the bitmap is unknown, the context is a window's,
// or the bitmap is selected into another context.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Deletes a bitmap and its pixels. FALSE for an unknown handle or a bitmap
// that is still selected into a context. Stock objects are never deleted
// (TRUE, nothing happens).
BOOL DeleteObject(HGDIOBJ object);

// Copies a width by height rectangle from (xSrc, ySrc) of the source context
// to (x, y) of the destination, unscaled, clipped to both. Only SRCCOPY.
// A bottom-up section is read upright: its last stored row is the top row.
// FALSE for an unknown context, a memory context with no section selected,
// a negative width or height, or another raster operation. Drawing on a
// window tells the window's display to follow.
BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
            DWORD rop);

// One pixel of what the context draws on. SetPixel returns the colour set,
// or CLR_INVALID outside or for an unknown context.
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

}  // namespace win
