#pragma once
// The filter of a V4L2 camera: one capture pin that delivers RGB24
// bottom-up samples (rows padded to 4 bytes) of the set size.
//
// The device is opened by whoever makes the filter (the device enumerator's
// moniker) and belongs to the filter from then on; it is closed with it.
// Making the filter selects the device's first input (input 0).
//
// Streaming (on the pin's thread): four memory-mapped buffers; poll with a
// 200 ms limit, so a Stop is seen promptly and a camera that stops
// delivering is simply waited for (no spinning, no end); each filled buffer
// is converted into a sample, stamped with the graph clock's stream time,
// delivered and always queued again. A device that has gone (ENODEV or EIO
// from DQBUF or QBUF, an error from poll) ends the stream: EndOfStream
// downstream and EC_DEVICE_LOST to the graph. Any other DQBUF failure ends
// it with EC_ERRORABORT.

#include <memory>
#include <string>

#include "platform/media/BaseFilter.h"
#include "platform/media/v4l2/V4l2Device.h"

namespace media {

// Ours: the class of the camera filter (reported by GetClassID).
inline constexpr com::CLSID CLSID_V4l2Camera = MakeGuid("{6C1E5A0B-3F7D-4E8A-9B2C-5D41F0A7C3E9}");

inline constexpr int kV4l2PollMs = 200;
inline constexpr std::uint32_t kV4l2Buffers = 4;

class CV4l2CapturePin;

class CV4l2CaptureFilter final : public CBaseFilter {
public:
    // Makes the filter for an open device (it reads the device's sizes and
    // sets BGR24 at its current size). One reference for the caller.
    static HRESULT Create(std::unique_ptr<V4l2Device> device, const std::wstring& name,
                          IBaseFilter** out);
    ~CV4l2CaptureFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

private:
    CV4l2CaptureFilter(std::unique_ptr<V4l2Device> device, const std::wstring& name);

    CCritSec m_FilterLock;
    std::unique_ptr<V4l2Device> m_pDevice;
    std::unique_ptr<CV4l2CapturePin> m_pPin;
};

}  // namespace media
