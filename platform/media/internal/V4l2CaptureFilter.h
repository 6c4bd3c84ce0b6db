#pragma once
// The filter of a V4L2 camera: one capture pin that delivers RGB24
// bottom-up samples (rows padded to 4 bytes) of the set size.
//
// Sizes: the pin offers the camera's own sizes, and meets a request for any
// other RGB24 size that one of them covers: the device is set to the
// smallest of its sizes that covers the request (the request itself when the
// camera has it), and the filter cuts the middle of each picture to the
// requested aspect ratio and scales it down by area averaging
// (FrameScaler.h), so that everything above the filter sees exactly the
// format it asked for. stderr then says so, once per request:
//   velunor: camera gives 1280x720; scaling the middle 960x720 to 320x240
//
// Ownership: the device is opened by whoever makes the filter (the device
// enumerator's moniker) and belongs to the pin from then on; it is closed
// with it, or when it is lost. The device source, when given, is where the
// filter looks for the camera again after a loss. Making the filter, and
// taking a lost camera again, selects the device's first input (input 0).
//
// Streaming (on a streaming thread, the pin's own): four memory-mapped buffers; poll with a
// 200 ms limit, so a Stop is seen promptly and a camera that stops
// delivering is simply waited for (no spinning, no end); each filled buffer
// is converted into a sample, stamped with the graph clock's stream time,
// delivered and always queued again. Any DQBUF failure other than a lost
// device ends the stream with EC_ERRORABORT. A device that another program
// holds (EBUSY from REQBUFS or STREAMON) makes Pause and Run fail with
// E_DEVICE_IN_USE.
//
// A lost device (ENODEV or EIO from DQBUF or QBUF, an error from poll):
//   - stderr: "velunor: camera lost: <card name>";
//   - one all-black sample downstream (the stream goes on: no EndOfStream);
//   - EC_DEVICE_LOST to the graph, param1 the filter's IUnknown (no
//     reference held: for comparing only), param2 0;
//   - the device is closed, and the streaming thread looks for the same
//     camera (same card name and bus info, any device number) every
//     kV4l2RefindMs, sets it to the same format and streams from it again:
//     "velunor: camera back: <card name>" and EC_DEVICE_LOST with param2 1.
//     Nothing above the filter changes: same connection, same allocator.
// Without a device source the filter waits, lost, until it is stopped.
//
// Threads and locks: the re-finding runs on the pin's streaming thread
// itself (no thread of its own), between waits of kV4l2RefindMs that Stop
// cuts short (CSourceStream::WaitUntil); Stop joins that thread as always,
// so closing while the camera is gone returns within one device open. The
// device pointer, the native size, the scaler and the lost flag are used by
// the main thread only while the pin is inactive and by the streaming
// thread only while it is active; the start and the join of the thread
// order the two. A filter stopped while lost starts its next run lost, and
// looks again.

#include <memory>
#include <string>

#include "platform/media/BaseFilter.h"
#include "platform/media/v4l2/V4l2Device.h"

namespace media {

// Ours: the class of the camera filter (reported by GetClassID).
inline constexpr com::CLSID CLSID_V4l2Camera = MakeGuid("{6C1E5A0B-3F7D-4E8A-9B2C-5D41F0A7C3E9}");

inline constexpr int kV4l2PollMs = 200;
inline constexpr int kV4l2RefindMs = 500;
inline constexpr std::uint32_t kV4l2Buffers = 4;

class CV4l2CapturePin;

class CV4l2CaptureFilter final : public CBaseFilter {
public:
    // Makes the filter for an open device (it reads the device's sizes and
    // sets BGR24 at its current size). One reference for the caller.
    // source: where the camera is looked for after a loss (null: nowhere).
    static HRESULT Create(std::unique_ptr<V4l2Device> device, const std::wstring& name,
                          IBaseFilter** out, std::shared_ptr<V4l2DeviceSource> source = nullptr);
    ~CV4l2CaptureFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

private:
    CV4l2CaptureFilter(std::unique_ptr<V4l2Device> device, const std::wstring& name,
                       std::shared_ptr<V4l2DeviceSource> source);

    CCritSec m_FilterLock;
    std::unique_ptr<CV4l2CapturePin> m_pPin;
};

}  // namespace media
