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

// Whether the memory says the datagram (and the preview, when it is to be
// filled) already hold this picture of this store.
bool AlreadyPacked(const FrameTickMemory* memory, const FrameStore* store,
                   const std::uint8_t* datagram, const std::uint8_t* previewBits) {
    return memory != nullptr && store->m_nPicture != 0 && memory->store == store &&
           memory->picture == store->m_nPicture && memory->datagram == datagram &&
           (previewBits == nullptr || memory->previewBits == previewBits);
}

enum class Packed { Nothing, Kept, Fresh };

// Steps 1 to 4: under the store's lock, pack the frame if there is one of
// the right size and it is not the one the memory says was packed last.
// Nothing: no frame to send; Kept: the datagram holds the frame already;
// Fresh: just packed.
Packed PackNewest(FrameStore* store, std::uint8_t* datagram, std::uint8_t* previewBits,
                  FrameTickMemory* memory) {
    if (store == nullptr || store->m_pFrameLock == nullptr) {
        return Packed::Nothing;  // no renderer yet: no pixels
    }
    media::CAutoLock lock(store->m_pFrameLock);
    if (store->m_pFrame == nullptr || store->m_nFrameWidth != SOURCE_WIDTH ||
        store->m_nFrameHeight != SOURCE_HEIGHT) {
        return Packed::Nothing;
    }
    if (AlreadyPacked(memory, store, datagram, previewBits)) {
        return Packed::Kept;
    }
    PackFrame(store->m_pFrame, datagram, previewBits);
    if (memory != nullptr) {
        memory->store = store;
        memory->picture = store->m_nPicture;
        memory->pictureTimeNs = store->m_nPictureTimeNs;
        memory->packedTimeNs = FrameStoreNowNs();
        memory->datagram = datagram;
        memory->previewBits = previewBits;
    }
    return Packed::Fresh;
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

bool RunFrameTick(FrameStore* store, std::uint8_t* datagram, CPreviewBitmap& preview,
                  CRelayEndpoint* endpoint, win::HWND previewControl, FrameTickMemory* memory) {
    const bool hasPreview = PreviewFitsPacker(preview);
    Packed packed = Packed::Nothing;
    if (datagram != nullptr) {
        packed = PackNewest(store, datagram, hasPreview ? preview.m_pBits : nullptr, memory);
        if (packed != Packed::Nothing && endpoint != nullptr) {
            endpoint->Send(datagram, FRAME_BYTES);
        }
    }
    const bool fresh = packed == Packed::Fresh;
    if (hasPreview && (memory == nullptr || fresh || memory->paintedControl != previewControl)) {
        PaintPreview(preview, previewControl);
        if (memory != nullptr) {
            memory->paintedControl = previewControl;
        }
    }
    if (endpoint != nullptr) {
        endpoint->BeginTick();
    }
    return fresh;
}

}  // namespace velunor
