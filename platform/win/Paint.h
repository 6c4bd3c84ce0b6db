#pragma once
// Painting a window: invalidation, BeginPaint/EndPaint, icons, and the
// metrics of the system's icons.
//
// Threads: the main thread (GetSystemMetrics: any thread).

#include "platform/win/Types.h"

namespace win {

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint{};
    BOOL fRestore = FALSE;
    BOOL fIncUpdate = FALSE;
    BYTE rgbReserved[32]{};
};

// Marks the window for painting: posts one WM_PAINT unless one is waiting.
// `rect` is ignored (the whole client area is painted).
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

// A device context on the window's client area for painting, and the end
// of painting (the context is given back, the window is valid again).
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// Draws the icon at its own size with its top-left corner at (x, y),
// blending by the icon's alpha.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
// SM_CXICON and SM_CYICON are 32, SM_CXSMICON and SM_CYSMICON 16; 0 for
// every other index.
int GetSystemMetrics(int index);

}  // namespace win
