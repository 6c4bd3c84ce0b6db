#include "output/FrameTick.h"

#include "capture/FrameStore.h"
#include "net/Protocol.h"
#include "net/RelayEndpoint.h"
#include "output/FramePacker.h"
#include "output/PreviewBitmap.h"
#include "platform/media/CritSec.h"
#include "platform/win/Gdi.h"

namespace velunor {

namespace {

static_assert(PACKED_BYTES <= FRAME_BYTES);

// Steps 1 to 4: under the store's lock, pack the frame if there is one of
// the right size. True when the datagram was written.
bool PackNewest(FrameStore* store, std::uint8_t* datagram, std::uint8_t* previewBits) {
    if (store == nullptr || store->m_pFrameLock == nullptr) {
        return false;  // no renderer yet: no pixels
    }
    media::CAutoLock lock(store->m_pFrameLock);
    if (store->m_pFrame == nullptr || store->m_nFrameWidth != SOURCE_WIDTH ||
        store->m_nFrameHeight != SOURCE_HEIGHT) {
        return false;
    }
    PackFrame(store->m_pFrame, datagram, previewBits);
    return true;
}

// Step 6: the preview onto the control, unscaled, at its top left corner.
void PaintPreview(const CPreviewBitmap& preview, win::HWND previewControl) {
    win::HDC hdc = win::GetDC(previewControl);
    if (hdc == nullptr) {
        return;
    }
    win::BitBlt(hdc, 0, 0, preview.m_nWidth, preview.m_nHeight, preview.m_hMemDC, 0, 0,
                win::SRCCOPY);
    win::ReleaseDC(previewControl, hdc);
}

}  // namespace

bool PreviewFitsPacker(const CPreviewBitmap& preview) {
    return preview.m_pBits != nullptr && preview.m_pInfo != nullptr &&
           preview.m_nWidth == PACKED_WIDTH && preview.m_nHeight == PACKED_HEIGHT &&
           preview.m_pInfo->bmiHeader.biBitCount == 24;
}

void RunFrameTick(FrameStore* store, std::uint8_t* datagram, CPreviewBitmap& preview,
                  CRelayEndpoint* endpoint, win::HWND previewControl) {
    const bool hasPreview = PreviewFitsPacker(preview);
    if (datagram != nullptr) {
        const bool packed = PackNewest(store, datagram, hasPreview ? preview.m_pBits : nullptr);
        if (packed && endpoint != nullptr) {
            endpoint->Send(datagram, FRAME_BYTES);
        }
    }
    if (hasPreview) {
        PaintPreview(preview, previewControl);
    }
}

}  // namespace velunor
