#pragma once
// The newest frame, shared between the capture streaming thread (which
// writes it) and the frame tick on the main thread (which reads it).
//
// Every member and the pixel bytes change only under *m_pFrameLock, the
// grabber renderer's lock. The pixels belong to the renderer; the store only
// points at them. A reader that finds m_pFrameLock null treats the store as
// holding no pixels.
//
// m_nPicture numbers the pictures: the renderer raises it each time the
// pixels or the geometry change (a copied sample, a new media type), so a
// reader that remembers the number it last used knows whether anything is
// new. 0 is a producer that numbers nothing: every read must take the pixels
// as new.
//
// m_nPictureTimeNs is when the renderer stored the current picture: the
// steady clock (std::chrono::steady_clock, nanoseconds since its epoch) read
// by the streaming thread, or by whichever thread set a new media type, in
// the same locked step that raises m_nPicture. 0: no picture was stored yet.
// The frame tick reads it with the pixels, to tell how long a picture waited
// for the tick that took it.

#include <chrono>
#include <cstdint>

#include "platform/media/CritSec.h"

namespace velunor {

// The store's clock, as m_nPictureTimeNs counts it: the steady clock in
// nanoseconds since its epoch.
inline std::int64_t FrameStoreNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct FrameStore {
    std::uint8_t* m_pFrame = nullptr;  // width * height * 3 bytes, B G R, rows as delivered
    std::int32_t m_nFrameWidth = 0;
    std::int32_t m_nFrameHeight = 0;  // always positive
    std::int32_t m_nFrameStride = 0;  // the source stride: (3 * width + 3) & ~3
    media::CCritSec* m_pFrameLock = nullptr;
    std::uint64_t m_nPicture = 0;       // raised with every new picture; 0: not numbered
    std::int64_t m_nPictureTimeNs = 0;  // when the current picture was stored; 0: none
};

}  // namespace velunor
