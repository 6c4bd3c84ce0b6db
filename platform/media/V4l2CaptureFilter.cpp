#include "platform/media/V4l2CaptureFilter.h"

#include <cerrno>
#include <vector>

#include "platform/media/PixelConvert.h"
#include "platform/media/SourceCapturePin.h"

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
    CV4l2CapturePin(CBaseFilter* filter, CCritSec* lock, V4l2Device* device,
                    std::vector<VideoCapability> caps, VideoFormat initial)
        : CSourceCapturePin(filter, lock, L"Capture", std::move(caps), initial),
          m_pDevice(device) {}
    ~CV4l2CapturePin() override { StopThread(); }

    HRESULT Active() override {
        const HRESULT hr = StartDevice();
        if (com::FAILED(hr)) {
            StopDevice();
            return hr;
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

    // Asks the device for BGR24 at the size; refused unless exactly that
    // comes back, and then the device is put back to the current format.
    HRESULT ApplyFormat(const VideoFormat& format) override {
        V4l2PixFormat wanted{static_cast<std::uint32_t>(format.width),
                             static_cast<std::uint32_t>(format.height), kV4l2PixBgr24, 0, 0};
        const int error = m_pDevice->SetFormat(wanted);
        if (error == 0 && wanted.width == static_cast<std::uint32_t>(format.width) &&
            wanted.height == static_cast<std::uint32_t>(format.height) &&
            wanted.pixelFormat == kV4l2PixBgr24) {
            return com::S_OK;
        }
        const VideoFormat current = CurrentFormat();
        V4l2PixFormat back{static_cast<std::uint32_t>(current.width),
                           static_cast<std::uint32_t>(current.height), kV4l2PixBgr24, 0, 0};
        m_pDevice->SetFormat(back);
        return VFW_E_INVALIDMEDIATYPE;
    }

    void StreamMain() override {
        while (!StopRequested()) {
            const V4l2PollResult ready = m_pDevice->Poll(kV4l2PollMs);
            if (ready == V4l2PollResult::Timeout) {
                continue;  // a camera that pauses is waited for
            }
            if (ready == V4l2PollResult::Error) {
                EndStream(EC_DEVICE_LOST);
                return;
            }
            std::uint32_t index = 0;
            std::uint32_t used = 0;
            const int error = m_pDevice->DequeueBuffer(index, used);
            if (error == EAGAIN || error == EINTR) {
                continue;
            }
            if (error != 0) {
                EndStream(DeviceGone(error) ? EC_DEVICE_LOST : EC_ERRORABORT);
                return;
            }
            if (index < m_Mappings.size()) {
                DeliverFrame(m_Mappings[index], used);
            }
            const int requeue = m_pDevice->QueueBuffer(index);
            if (requeue != 0) {
                EndStream(DeviceGone(requeue) ? EC_DEVICE_LOST : EC_ERRORABORT);
                return;
            }
        }
    }

private:
    HRESULT StartDevice() {
        const VideoFormat format = CurrentFormat();
        V4l2PixFormat pix{static_cast<std::uint32_t>(format.width),
                          static_cast<std::uint32_t>(format.height), kV4l2PixBgr24, 0, 0};
        if (m_pDevice->SetFormat(pix) != 0 ||
            pix.width != static_cast<std::uint32_t>(format.width) ||
            pix.height != static_cast<std::uint32_t>(format.height) ||
            pix.pixelFormat != kV4l2PixBgr24) {
            return VFW_E_INVALIDMEDIATYPE;
        }
        m_nBytesPerLine = pix.bytesPerLine ? pix.bytesPerLine : 3 * pix.width;
        std::uint32_t count = kV4l2Buffers;
        if (m_pDevice->RequestBuffers(count) != 0 || count == 0) {
            return VFW_E_RUNTIME_ERROR;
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
        if (m_pDevice->StreamOn() != 0) {
            return VFW_E_RUNTIME_ERROR;
        }
        m_bStreaming = true;
        return com::S_OK;
    }

    // Undoes whatever StartDevice did; errors of a gone device are ignored.
    void StopDevice() {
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

    // One filled buffer into one sample. A frame shorter than the format
    // says, or a sample too small for it, is skipped.
    void DeliverFrame(const V4l2Mapping& mapping, std::uint32_t used) {
        const VideoFormat format = CurrentFormat();
        const auto width = static_cast<std::size_t>(format.width);
        const auto height = static_cast<std::size_t>(format.height);
        const std::size_t needed = m_nBytesPerLine * (height - 1) + 3 * width;
        if (used < needed || mapping.length < needed) {
            return;
        }
        com::Ref<IMediaSample> sample;
        if (com::FAILED(GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0))) {
            return;  // stopping: the allocator is decommitted
        }
        BYTE* data = nullptr;
        const std::size_t bytes = Rgb24ImageSize(width, height);
        if (com::FAILED(sample->GetPointer(&data)) || !data ||
            static_cast<std::size_t>(sample->GetSize()) < bytes) {
            return;
        }
        CopyBgr24TopDownToBottomUp(mapping.data, m_nBytesPerLine, width, height, data);
        sample->SetActualDataLength(static_cast<long>(bytes));
        REFERENCE_TIME start = StreamTimeNow();
        REFERENCE_TIME end = start + format.avgTimePerFrame;
        sample->SetTime(&start, &end);
        sample->SetSyncPoint(win::TRUE);
        Deliver(sample.Get());
    }

    V4l2Device* m_pDevice;                // the filter's; used by the graph's thread while
                                          // stopped and by the streaming thread while active
    std::vector<V4l2Mapping> m_Mappings;  // set while stopped, read by the thread
    std::size_t m_nBytesPerLine = 0;
    bool m_bBuffersRequested = false;
    bool m_bStreaming = false;
};

CV4l2CaptureFilter::CV4l2CaptureFilter(std::unique_ptr<V4l2Device> device, const std::wstring& name)
    : CBaseFilter(name.c_str(), nullptr, &m_FilterLock, CLSID_V4l2Camera),
      m_pDevice(std::move(device)) {
    // The first input, whatever another program left selected (a device with
    // several inputs keeps its choice across opens).
    m_pDevice->SelectInput(0);
    V4l2PixFormat current;
    m_pDevice->GetFormat(current);
    V4l2PixFormat bgr{current.width, current.height, kV4l2PixBgr24, 0, 0};
    if (m_pDevice->SetFormat(bgr) == 0) {
        current = bgr;
    }
    std::vector<VideoCapability> caps = ReadCapabilities(*m_pDevice, current);
    VideoFormat initial{MEDIASUBTYPE_RGB24, static_cast<LONG>(current.width),
                        static_cast<LONG>(current.height), kNominalFrameTime};
    if (current.width == 0 || current.height == 0) {
        initial.width = caps.front().maxWidth;
        initial.height = caps.front().maxHeight;
    }
    m_pPin = std::make_unique<CV4l2CapturePin>(this, &m_FilterLock, m_pDevice.get(),
                                               std::move(caps), initial);
}

CV4l2CaptureFilter::~CV4l2CaptureFilter() {
    m_pPin.reset();
}

HRESULT CV4l2CaptureFilter::Create(std::unique_ptr<V4l2Device> device, const std::wstring& name,
                                   IBaseFilter** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    if (!device) {
        return com::E_POINTER;
    }
    try {
        auto* filter = new CV4l2CaptureFilter(std::move(device), name);
        return GetInterface(static_cast<IBaseFilter*>(filter), reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
}

CBasePin* CV4l2CaptureFilter::GetPin(int n) {
    return n == 0 ? m_pPin.get() : nullptr;
}

}  // namespace media
