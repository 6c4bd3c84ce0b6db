#pragma once
// Text on a device context: the colours and background mode a context
// draws text with, filling a rectangle black or white, and DrawText.
//
// Text is laid out and rasterised by the window manager (WindowManager.h,
// platform/qt) in a dialog font: the font of the dialog the context's window
// belongs to, the system's dialog font for a memory context. Without a
// window manager nothing is drawn (DrawText gives 0).
//
// Threads: like every drawing call, on the thread that uses the context;
// DrawText on the main thread (the window manager's).

#include "platform/win/Gdi.h"

namespace win {

// SetBkMode's modes: TRANSPARENT leaves what is under the text; OPAQUE (a
// new context's mode) first fills the text's bounding box with the
// background colour.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// The previous value; CLR_INVALID (or 0 for SetBkMode) for an unknown
// context. A new context draws black text on white.
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// PatBlt's raster operations that need no brush.
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// Fills the rectangle, clipped to what the context draws on, black or
// white. FALSE for an unknown context, a negative size or another operation.
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);

// DrawText's format flags. Left and top are 0. DT_VCENTER and DT_BOTTOM
// place the whole block of lines, with or without DT_SINGLELINE.
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;  // wraps at word breaks (between any two CJK letters)
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOPREFIX = 0x0800;  // '&' is drawn as it is (always, here)

// Draws UTF-8 text (count bytes, or up to the terminating zero when count
// is -1) inside rect, in the context's text colour, antialiased over what
// is there; '\n' starts a new line. Returns the height of the text in
// pixels, 0 when nothing was drawn (unknown context, no window manager,
// empty rectangle).
int DrawText(HDC hdc, const char* text, int count, const RECT* rect, UINT format);

}  // namespace win
