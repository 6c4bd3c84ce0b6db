#include "output/PreviewBitmap.h"

#include <new>

#include "platform/win/Gdi.h"

namespace velunor {

CPreviewBitmap::CPreviewBitmap()
    : m_pBits(nullptr),
      m_pInfo(nullptr),
      m_nWidth(0),
      m_nHeight(0),
      m_hMemDC(nullptr),
      m_hBitmap(nullptr) {}

CPreviewBitmap::~CPreviewBitmap() {
    Release();
}

// The description first, then the memory context with the section still
// selected, then the section (its pixels go with it); each only if it exists.
void CPreviewBitmap::Release() {
    delete m_pInfo;
    m_pInfo = nullptr;
    if (m_hMemDC != nullptr) {
        win::DeleteDC(m_hMemDC);
        m_hMemDC = nullptr;
    }
    if (m_hBitmap != nullptr) {
        win::DeleteObject(m_hBitmap);
        m_hBitmap = nullptr;
    }
    m_pBits = nullptr;
    m_nWidth = 0;
    m_nHeight = 0;
}

bool CPreviewBitmap::Create(win::HDC hdc, std::int32_t width, std::int32_t height,
                            std::int32_t bitsPerPixel) {
    Release();
    m_nWidth = width;
    m_nHeight = height;

    m_pInfo = new (std::nothrow) win::BITMAPINFO{};
    if (m_pInfo == nullptr) {
        Release();
        return false;
    }
    win::BITMAPINFOHEADER& header = m_pInfo->bmiHeader;
    header.biSize = sizeof(win::BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;  // positive: bottom-up rows
    header.biPlanes = 1;
    header.biBitCount = static_cast<win::WORD>(bitsPerPixel);
    header.biCompression = win::BI_RGB;

    void* bits = nullptr;
    m_hBitmap = win::CreateDIBSection(hdc, m_pInfo, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (m_hBitmap == nullptr) {
        Release();
        return false;
    }
    m_pBits = static_cast<std::uint8_t*>(bits);

    m_hMemDC = win::CreateCompatibleDC(hdc);
    if (m_hMemDC == nullptr) {
        Release();
        return false;
    }
    // What the new context held before (its stock bitmap) is not kept.
    win::SelectObject(m_hMemDC, m_hBitmap);
    return true;
}

}  // namespace velunor
