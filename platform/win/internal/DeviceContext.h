#pragma once
// The layer's own records behind HDC and HBITMAP. For the platform layer only
// (the widgets and the class library: BeginPaint, EndPaint, DrawIcon); the
// program uses the calls of Gdi.h.
//
// Threads: the tables are guarded by a mutex of their own, so handles can be
// looked up from any thread. A record found here is read and written only by
// the thread that uses the context (for a window's context, the window's
// main thread), and only while the handle is live: once the handle is
// given back, the record serves a later context (getting a window's context
// allocates nothing once the pool of records has grown).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win/Gdi.h"
#include "platform/win/internal/Surface.h"

namespace win {

// A DIB section: its geometry and its pixels (owned).
struct DibSection {
    HBITMAP handle = nullptr;
    int width = 0;
    int height = 0;                        // rows, always positive
    bool bottomUp = true;                  // a positive biHeight: stored row 0 is the bottom row
    int bitCount = 0;                      // 24 or 32
    std::size_t stride = 0;                // bytes per stored row, a multiple of 4
    std::unique_ptr<std::uint8_t[]> bits;  // stride * height bytes, zeroed at creation
    HDC selectedInto = nullptr;            // the memory context holding it, if any
    bool stock = false;                    // the 1 by 1 default of memory contexts

    // Start of the row that shows at y, counted from the top.
    std::uint8_t* RowOnScreen(int y) {
        const int stored = bottomUp ? height - 1 - y : y;
        return bits.get() + static_cast<std::size_t>(stored) * stride;
    }
    int BytesPerPixel() const { return bitCount / 8; }
};

enum class DcKind {
    Window,  // draws on a window's surface (GetDC, or a paint context)
    Memory,  // draws on the bitmap selected into it
};

struct DeviceContext {
    HDC handle = nullptr;
    DcKind kind = DcKind::Memory;
    HWND window = nullptr;     // Window: the window drawn on
    HBITMAP bitmap = nullptr;  // Memory: the bitmap selected (the stock one at first)
    // Text (DrawText.h): black on white, opaque, for a new context.
    COLORREF textColor = 0x00000000;
    COLORREF bkColor = 0x00FFFFFF;
    int bkMode = 2;  // OPAQUE
};

// Makes a context that draws on the window's client area, as GetDC does;
// null for an unknown window. Paint contexts are made the same way.
HDC OpenWindowDC(HWND hwnd);
// Frees a context made by OpenWindowDC for that window; FALSE otherwise.
BOOL CloseWindowDC(HWND hwnd, HDC hdc);

// The record behind a live handle, or null.
DeviceContext* FindDeviceContext(HDC hdc);
DibSection* FindDibSection(HGDIOBJ object);

// What a context draws on, for drawing code of the layer (DrawIcon and the
// like): a window's surface, or a memory context's section. Exactly one of
// the two is set for a live context that can be drawn on; both are null for
// an unknown context, a window that is gone, or a memory context holding the
// stock bitmap. After drawing on `surface`, call Finish.
struct DrawTarget {
    Surface* surface = nullptr;
    DibSection* section = nullptr;
    HWND window = nullptr;

    int Width() const;
    int Height() const;
    // 0x00RRGGBB at (x, y) counted from the top left; the caller clips.
    std::uint32_t Get(int x, int y) const;
    void Set(int x, int y, std::uint32_t rgb);
    // Tells a window's display that its surface changed.
    void Finish() const;
};
DrawTarget TargetOf(HDC hdc);

}  // namespace win
