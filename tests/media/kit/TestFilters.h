#pragma once
// Filters for the media and capture tests: a source whose pin offers given
// types (with or without stream configuration and a pin category) and whose
// samples the test delivers from a thread of its own; a renderer that
// records what the base class asks of it; a device enumerator over given
// filters.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Ref.h"
#include "platform/com/Runtime.h"
#include "platform/media/BaseFilter.h"
#include "platform/media/BaseOutputPin.h"
#include "platform/media/BaseVideoRenderer.h"
#include "platform/media/DeviceInterfaces.h"

namespace testkit {

using com::HRESULT;
using media::CMediaType;

// Polls the condition every millisecond for up to ten seconds.
bool WaitFor(const std::function<bool()>& condition);

// A video type with a VIDEOINFOHEADER of the size and bit depth.
CMediaType VideoType(const com::GUID& subtype, std::int32_t width, std::int32_t height,
                     int bitCount = 24);

struct SourceOptions {
    std::vector<CMediaType> types;  // what the pin offers, in order
    std::optional<com::GUID> category = media::PIN_CATEGORY_CAPTURE;  // none: no IPinCategory
    bool streamConfig = true;  // whether the pin answers IAMStreamConfig
    long bufferBytes = 320 * 240 * 3;
    HRESULT runResult = com::S_OK;  // what Run returns once the base has run
};

class TestSourcePin;

class TestSource final : public media::CBaseFilter {
public:
    explicit TestSource(SourceOptions options);
    ~TestSource() override;

    // A new source with one reference for the caller.
    static com::Ref<TestSource> Make(SourceOptions options);

    int GetPinCount() override;
    media::CBasePin* GetPin(int n) override;
    TestSourcePin* Pin() const { return m_pPin.get(); }

    // Fills a sample with data and delivers it; start (if given) as its
    // time, newType (if given) as its type change. The result of Receive.
    HRESULT Deliver(const std::uint8_t* data, long length,
                    std::optional<media::REFERENCE_TIME> start = std::nullopt,
                    const CMediaType* newType = nullptr);
    HRESULT DeliverEndOfStream();

    // Delivers frames from a thread of its own until StopStreaming, as a
    // device does while the filter is active.
    void StartStreaming(long length);
    void StopStreaming();
    std::atomic<int> m_Delivered{0};

    HRESULT Stop() override;
    HRESULT Run(media::REFERENCE_TIME tStart) override;

private:
    media::CCritSec m_Lock;
    HRESULT m_RunResult;
    std::unique_ptr<TestSourcePin> m_pPin;
    std::thread m_Thread;
    std::atomic<bool> m_bStreaming{false};
};

class TestSourcePin final : public media::CBaseOutputPin,
                            public media::IAMStreamConfig,
                            public media::IPinCategory {
public:
    TestSourcePin(TestSource* filter, media::CCritSec* lock, SourceOptions options);

    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(com::REFIID riid, void** out) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(media::IMemAllocator* allocator,
                             media::ALLOCATOR_PROPERTIES* request) override;

    HRESULT SetFormat(media::AM_MEDIA_TYPE* mt) override;
    HRESULT GetFormat(media::AM_MEDIA_TYPE** mt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, media::AM_MEDIA_TYPE** mt, media::BYTE* scc) override;

    HRESULT GetCategory(com::GUID* category) override;

    // Every type SetFormat was given, in order.
    std::vector<CMediaType> m_SetFormats;

private:
    SourceOptions m_Options;
};

// Accepts the subtypes it is given (video only) and records every call.
class TestRenderer final : public media::CBaseVideoRenderer {
public:
    explicit TestRenderer(std::vector<com::GUID> accepted);
    static com::Ref<TestRenderer> Make(std::vector<com::GUID> accepted);

    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT DoRenderSample(media::IMediaSample* sample) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;

    struct Rendered {
        std::thread::id thread;
        std::uint8_t firstByte;
    };
    // All guarded by m_Mutex.
    std::vector<com::GUID> Checked();
    std::vector<com::GUID> Set();
    std::vector<Rendered> Renders();
    // Order of SetMediaType and DoRenderSample calls: 'S' and 'R'.
    std::string Calls();

private:
    std::vector<com::GUID> m_Accepted;
    std::mutex m_Mutex;
    std::vector<com::GUID> m_Checked;
    std::vector<com::GUID> m_Set;
    std::vector<Rendered> m_Rendered;
    std::string m_Calls;
};

// A system device enumerator over the given filters (each BindToObject of
// device i gives filter i). Empty: CreateClassEnumerator gives S_FALSE and
// no enumerator.
com::ClassFactory DeviceEnumFactory(std::vector<com::Ref<media::IBaseFilter>> devices);

}  // namespace testkit
