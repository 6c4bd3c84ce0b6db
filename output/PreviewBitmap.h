#pragma once
// The main window's off-screen copy of the picture that is being sent: a
// device-independent bitmap section, 24 bits per pixel and bottom-up rows,
// selected into a memory device context for the object's whole life.
//
// Ownership: the object owns m_pInfo, m_hMemDC and m_hBitmap; m_pBits belongs
// to the section and goes with it. The destructor frees the description,
// then deletes the memory context (with the section still selected), then the
// section; an empty object releases nothing.
//
// Threads: used on the main thread only (created and destroyed by the
// main window, filled and painted by the frame tick); no lock.

#include <cstdint>

#include "platform/win/GdiTypes.h"
#include "platform/win/Types.h"

namespace velunor {

class CPreviewBitmap {
public:
    // Every field empty.
    CPreviewBitmap();
    virtual ~CPreviewBitmap();

    CPreviewBitmap(const CPreviewBitmap&) = delete;
    CPreviewBitmap& operator=(const CPreviewBitmap&) = delete;

    // Builds the section (width by height, bitsPerPixel bits per pixel,
    // pixels black) and a memory context compatible with hdc holding it.
    // True when both exist; false otherwise, and the object is then empty.
    // Called again on a built object, it first releases what it holds.
    bool Create(win::HDC hdc, std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel);

    std::uint8_t* m_pBits;     // the section's pixels; never freed here
    win::BITMAPINFO* m_pInfo;  // owned: what the section was made from
    std::int32_t m_nWidth;     // pixels
    std::int32_t m_nHeight;    // pixels (rows)
    win::HDC m_hMemDC;         // owned, with m_hBitmap selected
    win::HBITMAP m_hBitmap;    // owned: the DIB section

private:
    void Release();
};

}  // namespace velunor
