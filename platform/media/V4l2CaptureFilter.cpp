#include "platform/media/internal/V4l2CaptureFilter.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/media/PixelConvert.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/internal/SourceCapturePin.h"
#include "platform/media/v4l2/CameraIdentity.h"
#include "platform/win/EventLines.h"

namespace media {

namespace {

constexpr REFERENCE_TIME kNominalFrameTime = UNITS / 30;

bool DeviceGone(int error) {
    return error == ENODEV || error == EIO;
}

std::vector<VideoCapability> ReadCapabilities(V4l2Device& device, const V4l2PixFormat& current) {
    std::vector<VideoCapability> caps;
    std::vector<V4l2FrameSize> sizes;
    if (device.EnumFrameSizes(kV4l2PixBgr24, sizes) == 0) {
        for (const V4l2FrameSize& s : sizes) {
            caps.push_back(VideoCapability{
                MEDIASUBTYPE_RGB24, static_cast<LONG>(s.minWidth), static_cast<LONG>(s.maxWidth),
                s.IsDiscrete() ? 0 : static_cast<LONG>(s.stepWidth ? s.stepWidth : 1),
                static_cast<LONG>(s.minHeight), static_cast<LONG>(s.maxHeight),
                s.IsDiscrete() ? 0 : static_cast<LONG>(s.stepHeight ? s.stepHeight : 1)});
        }
    }
    if (caps.empty()) {  // a driver that lists nothing still has its current size
        caps.push_back(VideoCapability::Fixed(MEDIASUBTYPE_RGB24, static_cast<LONG>(current.width),
                                              static_cast<LONG>(current.height)));
    }
    return caps;
}

}  // namespace

class CV4l2CapturePin final : public CSourceCapturePin {
public:
    CV4l2CapturePin(CBaseFilter* filter, CCritSec* lock, std::unique_ptr<V4l2Device> device,
                    std::shared_ptr<V4l2DeviceSource> source, std::vector<VideoCapability> caps,
                    VideoFormat initial)
        : CSourceCapturePin(filter, lock, L"Capture", std::move(caps), initial),
          m_pDevice(std::move(device)),
          m_pSource(std::move(source)),
          m_Native{initial.width, initial.height} {
        if (!ReadCameraIdentity(*m_pDevice, m_Identity)) {
            m_Identity = V4l2CameraIdentity{};
        }
    }
    ~CV4l2CapturePin() override { StopThread(); }

    HRESULT Active() override {
        if (m_pDevice) {
            const HRESULT hr = StartDevice();
            if (com::FAILED(hr)) {
                StopDevice();
                return hr;
            }
        }
        const HRESULT base = CSourceCapturePin::Active();
        if (com::FAILED(base)) {
            StopDevice();
        }
        return base;
    }

    HRESULT Inactive() override {
        const HRESULT hr = CSourceCapturePin::Inactive();  // joins the thread
        StopDevice();
        return hr;
    }

protected:
    // The format does not change while connected, and a range of sizes may
    // reach far beyond it: buffers for the current format only.
    long BufferBytes() override {
        const VideoFormat format = CurrentFormat();
        return ImageBytes(format.subtype, format.width, format.height);
    }

    // The camera's own sizes, and RGB24 sizes that one of them covers.
    bool Offers(const VideoFormat& format) override {
        return CSourceCapturePin::Offers(format) ||
               (format.subtype == MEDIASUBTYPE_RGB24 &&
                !CoveringSizes(Capabilities(), format.subtype, format.width, format.height)
                     .empty());
    }

    // A size of the camera's own: asks the device for BGR24 at that size,
    // refused unless exactly that comes back. Another size: the smallest of
    // the camera's sizes that covers it and that the device really gives,
    // scaled. A refusal puts the device back to the size it had.
    HRESULT ApplyFormat(const VideoFormat& format) override {
        if (!m_pDevice) {
            return VFW_E_NOT_CONNECTED;
        }
        const VideoSize wanted{format.width, format.height};
        if (CSourceCapturePin::Offers(format)) {
            if (SetDeviceSize(wanted)) {
                m_Native = wanted;
                m_Scaler = CFrameScaler{};
                return com::S_OK;
            }
        } else {
            for (const VideoSize& size :
                 CoveringSizes(Capabilities(), format.subtype, format.width, format.height)) {
                CFrameScaler scaler;
                if (!scaler.Configure(Unsigned(size.width), Unsigned(size.height),
                                      Unsigned(format.width), Unsigned(format.height)) ||
                    !SetDeviceSize(size)) {
                    continue;
                }
                m_Native = size;
                m_Scaler = std::move(scaler);
                const CropRect crop = m_Scaler.Crop();
                std::fprintf(
                    stderr, "velunor: camera gives %ldx%ld; scaling the middle %ux%u to %ldx%ld\n",
                    static_cast<long>(size.width), static_cast<long>(size.height), crop.width,
                    crop.height, static_cast<long>(format.width), static_cast<long>(format.height));
                return com::S_OK;
            }
        }
        SetDeviceSize(m_Native);
        return VFW_E_INVALIDMEDIATYPE;
    }

    void StreamMain() override {
        while (!StopRequested()) {
            if (!m_pDevice) {
                FindCameraAgain();  // returns after one look, or when stopping
                continue;
            }
            const V4l2PollResult ready = m_pDevice->Poll(kV4l2PollMs);
            if (ready == V4l2PollResult::Timeout) {
                continue;  // a camera that pauses is waited for
            }
            if (ready == V4l2PollResult::Error) {
                LoseDevice();
                continue;
            }
            std::uint32_t index = 0;
            std::uint32_t used = 0;
            const int error = m_pDevice->DequeueBuffer(index, used);
            if (error == EAGAIN || error == EINTR) {
                continue;
            }
            if (DeviceGone(error)) {
                LoseDevice();
                continue;
            }
            if (error != 0) {
                EndStream(EC_ERRORABORT);
                return;
            }
            if (index < m_Mappings.size()) {
                DeliverFrame(m_Mappings[index], used);
            }
            const int requeue = m_pDevice->QueueBuffer(index);
            if (DeviceGone(requeue)) {
                LoseDevice();
            } else if (requeue != 0) {
                EndStream(EC_ERRORABORT);
                return;
            }
        }
    }

private:
    static std::uint32_t Unsigned(LONG value) { return static_cast<std::uint32_t>(value); }

    // Asks the device for BGR24 at the size; true when it gives exactly that.
    bool SetDeviceSize(const VideoSize& size) {
        V4l2PixFormat pix{Unsigned(size.width), Unsigned(size.height), kV4l2PixBgr24, 0, 0};
        return m_pDevice->SetFormat(pix) == 0 && pix.width == Unsigned(size.width) &&
               pix.height == Unsigned(size.height) && pix.pixelFormat == kV4l2PixBgr24;
    }

    HRESULT StartDevice() {
        V4l2PixFormat pix{Unsigned(m_Native.width), Unsigned(m_Native.height), kV4l2PixBgr24, 0, 0};
        if (m_pDevice->SetFormat(pix) != 0 || pix.width != Unsigned(m_Native.width) ||
            pix.height != Unsigned(m_Native.height) || pix.pixelFormat != kV4l2PixBgr24) {
            return VFW_E_INVALIDMEDIATYPE;
        }
        m_nBytesPerLine = pix.bytesPerLine ? pix.bytesPerLine : 3 * pix.width;
        std::uint32_t count = kV4l2Buffers;
        if (const int error = m_pDevice->RequestBuffers(count); error != 0 || count == 0) {
            return error == EBUSY ? E_DEVICE_IN_USE : VFW_E_RUNTIME_ERROR;
        }
        m_bBuffersRequested = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            V4l2Mapping mapping;
            if (m_pDevice->MapBuffer(i, mapping) != 0) {
                return VFW_E_RUNTIME_ERROR;
            }
            m_Mappings.push_back(mapping);
        }
        for (const V4l2Mapping& mapping : m_Mappings) {
            if (m_pDevice->QueueBuffer(mapping.index) != 0) {
                return VFW_E_RUNTIME_ERROR;
            }
        }
        if (const int error = m_pDevice->StreamOn(); error != 0) {
            return error == EBUSY ? E_DEVICE_IN_USE : VFW_E_RUNTIME_ERROR;
        }
        m_bStreaming = true;
        return com::S_OK;
    }

    // Undoes whatever StartDevice did; errors of a gone device are ignored.
    void StopDevice() {
        if (!m_pDevice) {
            return;
        }
        if (m_bStreaming) {
            m_pDevice->StreamOff();
            m_bStreaming = false;
        }
        for (const V4l2Mapping& mapping : m_Mappings) {
            m_pDevice->UnmapBuffer(mapping);
        }
        m_Mappings.clear();
        if (m_bBuffersRequested) {
            std::uint32_t none = 0;
            m_pDevice->RequestBuffers(none);
            m_bBuffersRequested = false;
        }
    }

    // The device has gone: say so, show black, tell the graph, close it.
    void LoseDevice() {
        if (!win::EventLinesQuiet()) {
            std::fprintf(stderr, "velunor: camera lost: %s\n", CameraLogName(m_Identity).c_str());
        }
        DeliverBlack();
        Filter()->NotifyEvent(EC_DEVICE_LOST, FilterToken(), 0);
        StopDevice();
        m_pDevice.reset();
    }

    // One look for the camera after waiting kV4l2RefindMs (cut short by
    // Stop); takes it when it is there and streams at the same size.
    void FindCameraAgain() {
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kV4l2RefindMs);
        if (!WaitUntil(due) || !m_pSource) {
            return;
        }
        std::unique_ptr<V4l2Device> device =
            OpenSameCamera(*m_pSource, m_Identity, [this] { return !StopRequested(); });
        if (!device) {
            return;
        }
        device->SelectInput(0);  // as when the filter was made
        m_pDevice = std::move(device);
        if (com::FAILED(StartDevice())) {  // not at the same format, or not yet ready
            StopDevice();
            m_pDevice.reset();
            return;
        }
        if (!win::EventLinesQuiet()) {
            std::fprintf(stderr, "velunor: camera back: %s\n", CameraLogName(m_Identity).c_str());
        }
        Filter()->NotifyEvent(EC_DEVICE_LOST, FilterToken(), 1);
    }

    LONG_PTR FilterToken() {
        return reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(Filter()));
    }

    // A sample of the current format, all zero: black where the pictures were.
    void DeliverBlack() {
        DeliverPicture([](BYTE* data, std::size_t bytes) { std::memset(data, 0, bytes); });
    }

    // One filled buffer into one sample: copied, or scaled when the device
    // gives another size. A frame shorter than its size says is skipped.
    void DeliverFrame(const V4l2Mapping& mapping, std::uint32_t used) {
        const auto nativeWidth = static_cast<std::size_t>(m_Native.width);
        const auto nativeHeight = static_cast<std::size_t>(m_Native.height);
        const std::size_t needed = m_nBytesPerLine * (nativeHeight - 1) + 3 * nativeWidth;
        if (used < needed || mapping.length < needed) {
            return;
        }
        DeliverPicture([&](BYTE* data, std::size_t) {
            if (m_Scaler.IsConfigured()) {
                m_Scaler.ScaleToBottomUp(mapping.data, m_nBytesPerLine, data);
            } else {
                CopyBgr24TopDownToBottomUp(mapping.data, m_nBytesPerLine, nativeWidth, nativeHeight,
                                           data);
            }
        });
    }

    // A sample of the current format, filled by fill(data, bytes), stamped
    // with the stream time and delivered; nothing when stopping (the
    // allocator is decommitted) or when the sample is too small.
    template <typename Fill>
    void DeliverPicture(Fill fill) {
        const VideoFormat format = CurrentFormat();
        const std::size_t bytes = Rgb24ImageSize(static_cast<std::size_t>(format.width),
                                                 static_cast<std::size_t>(format.height));
        com::Ref<IMediaSample> sample;
        BYTE* data = nullptr;
        if (com::FAILED(GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0)) ||
            com::FAILED(sample->GetPointer(&data)) || !data ||
            static_cast<std::size_t>(sample->GetSize()) < bytes) {
            return;
        }
        fill(data, bytes);
        sample->SetActualDataLength(static_cast<long>(bytes));
        REFERENCE_TIME start = StreamTimeNow();
        REFERENCE_TIME end = start + format.avgTimePerFrame;
        sample->SetTime(&start, &end);
        sample->SetSyncPoint(win::TRUE);
        Deliver(sample.Get());
    }

    // See the header for which thread uses these when.
    std::unique_ptr<V4l2Device> m_pDevice;  // null while the camera is lost
    const std::shared_ptr<V4l2DeviceSource> m_pSource;
    V4l2CameraIdentity m_Identity;
    VideoSize m_Native;     // the size the device is set to
    CFrameScaler m_Scaler;  // configured when m_Native is not the current format's size
    std::vector<V4l2Mapping> m_Mappings;
    std::size_t m_nBytesPerLine = 0;
    bool m_bBuffersRequested = false;
    bool m_bStreaming = false;
};

CV4l2CaptureFilter::CV4l2CaptureFilter(std::unique_ptr<V4l2Device> device, const std::wstring& name,
                                       std::shared_ptr<V4l2DeviceSource> source)
    : CBaseFilter(name.c_str(), nullptr, &m_FilterLock, CLSID_V4l2Camera) {
    // The first input, whatever another program left selected (a device with
    // several inputs keeps its choice across opens).
    device->SelectInput(0);
    V4l2PixFormat current;
    device->GetFormat(current);
    V4l2PixFormat bgr{current.width, current.height, kV4l2PixBgr24, 0, 0};
    if (device->SetFormat(bgr) == 0) {
        current = bgr;
    }
    std::vector<VideoCapability> caps = ReadCapabilities(*device, current);
    VideoFormat initial{MEDIASUBTYPE_RGB24, static_cast<LONG>(current.width),
                        static_cast<LONG>(current.height), kNominalFrameTime};
    if (current.width == 0 || current.height == 0) {
        initial.width = caps.front().maxWidth;
        initial.height = caps.front().maxHeight;
    }
    m_pPin = std::make_unique<CV4l2CapturePin>(this, &m_FilterLock, std::move(device),
                                               std::move(source), std::move(caps), initial);
}

CV4l2CaptureFilter::~CV4l2CaptureFilter() {
    m_pPin.reset();
}

HRESULT CV4l2CaptureFilter::Create(std::unique_ptr<V4l2Device> device, const std::wstring& name,
                                   IBaseFilter** out, std::shared_ptr<V4l2DeviceSource> source) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    if (!device) {
        return com::E_POINTER;
    }
    try {
        auto* filter = new CV4l2CaptureFilter(std::move(device), name, std::move(source));
        return GetInterface(static_cast<IBaseFilter*>(filter), reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
}

CBasePin* CV4l2CaptureFilter::GetPin(int n) {
    return n == 0 ? m_pPin.get() : nullptr;
}

}  // namespace media
