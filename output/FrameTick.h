#pragma once
// One frame tick: the newest frame of the frame store becomes the frame
// datagram, which goes to every registered viewer, and the preview, which is
// drawn on the preview control. The main window's timer handler runs it with
// its own members and then gives the timer message its default handling.
//
// In this order:
// 1. take the frame store's lock (a store with no lock holds no pixels);
// 2. if the store holds no pixels, or its frame is not 320 by 240, release
//    the lock and go on at 6: nothing is packed or sent;
// 3. pack the frame into the datagram and the preview pixels (FramePacker.h);
// 4. release the lock;
// 5. send all FRAME_BYTES of the datagram through the endpoint;
// 6. copy the preview, 128 by 120 from (0, 0), onto the preview control at
//    its top left corner (GetDC, BitBlt, ReleaseDC);
// 7. begin the endpoint's next read turn (CNetEndpoint::BeginTick), which
//    makes the reads that waited for it.
//
// Safe forms: with a null datagram nothing is packed or sent; a null endpoint
// sends nothing; a preview with no pixels, or not the 128 by 120, 24-bit
// bitmap the packer writes, is neither filled nor painted; a null or stale
// preview control is not painted. The rest of the tick is done all the same.
//
// With a memory (FrameTickMemory), work is done once per picture, not once
// per tick: step 3 runs only when the store's picture number differs from
// the one last packed into this datagram and preview (or the store numbers
// nothing), and step 6 only after such a pack, or the first time for this
// control. The datagram still goes out at step 5 on every tick that has a
// 320 by 240 frame: it holds what the last pack wrote, byte for byte what a
// fresh pack of the unchanged picture would write. Without a memory every
// tick packs and paints. With each pack the memory also takes the store's
// picture time (FrameStore::m_nPictureTimeNs), read under the same lock, and
// the time of the pack, so that the caller can tell how long the picture
// waited for this tick.
//
// Threads: the main thread. The frame store's lock is held for the pack
// alone and nothing else is locked meanwhile. Nothing is allocated.

#include <cstdint>

#include "platform/win/Types.h"

namespace velunor {

struct FrameStore;
class CPreviewBitmap;
class CRelayEndpoint;

// What the ticks of one window remember between them: which picture the
// datagram and the preview hold, and where the preview was painted. Owned
// by the window with the datagram and preview; main thread only.
struct FrameTickMemory {
    const FrameStore* store = nullptr;          // the store last packed from
    std::uint64_t picture = 0;                  // its picture number then (0: none)
    std::int64_t pictureTimeNs = 0;             // when that picture was stored (0: none)
    std::int64_t packedTimeNs = 0;              // when this tick packed it (steady ns; 0: never)
    const std::uint8_t* datagram = nullptr;     // the datagram it went into
    const std::uint8_t* previewBits = nullptr;  // the preview it went into, or null
    win::HWND paintedControl = nullptr;         // the control the preview was last painted on
};

// store: the capture graph's frame store, or null when there is none.
// datagram: the FRAME_BYTES buffer, zero-filled once by its owner.
// previewControl: the window of the preview control (IDC_PREVIEW), or null.
// memory: the window's tick memory, or null to pack and paint every tick.
// True when this tick packed the store's frame anew (with a memory: a
// picture that it had not packed before); false when it packed nothing (no
// frame, or one that the datagram holds already).
bool RunFrameTick(FrameStore* store, std::uint8_t* datagram, CPreviewBitmap& preview,
                  CRelayEndpoint* endpoint, win::HWND previewControl,
                  FrameTickMemory* memory = nullptr);

// Whether the preview is the bitmap the packer can fill: pixels of 128 by 120
// at 24 bits per pixel.
bool PreviewFitsPacker(const CPreviewBitmap& preview);

}  // namespace velunor
