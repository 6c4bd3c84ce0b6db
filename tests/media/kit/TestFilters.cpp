#include "tests/media/kit/TestFilters.h"

#include <cstring>

#include "platform/media/internal/Enumerators.h"

namespace testkit {

using media::IID_IAMStreamConfig;
using media::IID_IPinCategory;

// The condition is tested before the clock, so one that already holds returns without a sleep. The
// deadline is looked at only between tests, so a slow condition can overrun it. The condition runs
// on the caller's thread, so whatever it reads from the streaming thread must be atomic or locked.
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

CMediaType VideoType(const com::GUID& subtype, std::int32_t width, std::int32_t height,
                     int bitCount) {
    CMediaType mt;
    mt.SetType(media::MEDIATYPE_Video);
    mt.SetSubtype(subtype);
    mt.SetFormatType(media::FORMAT_VideoInfo);
    media::VIDEOINFOHEADER vih{};
    vih.rcSource = vih.rcTarget = win::RECT{0, 0, width, height};
    // Time per frame in 100 ns units: 10,000,000 / 30 gives 333,333.
    vih.AvgTimePerFrame = media::UNITS / 30;
    vih.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<win::WORD>(bitCount);
    // A negative height marks a top-down image, so -240 still means 240 rows. Widening before the
    // negation keeps the lowest 32-bit height from overflowing. biHeight itself keeps its sign.
    // With 960-byte rows, 240 rows give 230,400 bytes, which is also the default bufferBytes.
    const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
    vih.bmiHeader.biSizeImage = static_cast<win::DWORD>(media::DibRowBytes(width, bitCount) * rows);
    mt.SetFormat(&vih, sizeof vih);
    mt.SetSampleSize(vih.bmiHeader.biSizeImage);
    return mt;
}

// ---- source ----

TestSource::TestSource(SourceOptions options)
    : CBaseFilter(L"Test Source", nullptr, &m_Lock, com::GUID_NULL),
      m_RunResult(options.runResult),
      m_pPin(std::make_unique<TestSourcePin>(this, &m_Lock, std::move(options))) {}

// The base has already run when m_RunResult is returned, so a test can have a filter that is
// started and yet reports a failure. A failure of the base itself takes precedence.
HRESULT TestSource::Run(media::REFERENCE_TIME tStart) {
    const HRESULT hr = CBaseFilter::Run(tStart);
    return com::FAILED(hr) ? hr : m_RunResult;
}

// A std::thread that is still joinable when destroyed ends the process, so the thread is joined
// here, while the pin it delivers through still exists.
TestSource::~TestSource() {
    StopStreaming();
}

com::Ref<TestSource> TestSource::Make(SourceOptions options) {
    return com::Ref<TestSource>(new TestSource(std::move(options)));
}

int TestSource::GetPinCount() {
    return 1;
}
media::CBasePin* TestSource::GetPin(int n) {
    return n == 0 ? m_pPin.get() : nullptr;
}

HRESULT TestSource::Deliver(const std::uint8_t* data, long length,
                            std::optional<media::REFERENCE_TIME> start, const CMediaType* newType) {
    com::Ref<media::IMediaSample> sample;
    // Waits while both buffers are in use, and fails once the allocator is decommitted. That
    // failure is what ends the streaming loop.
    HRESULT hr = m_pPin->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
    if (com::FAILED(hr)) {
        return hr;
    }
    media::BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // Longer data is cut to the buffer: 300,000 bytes into a 230,400-byte buffer deliver 230,400.
    // With null data the buffer keeps its old content but still gets this length.
    const long n = std::min(length, sample->GetSize());
    if (data) {
        std::memcpy(buffer, data, static_cast<std::size_t>(n));
    }
    sample->SetActualDataLength(n);
    if (start) {
        media::REFERENCE_TIME s = *start;
        // The sample lasts one unit of 100 ns, enough for a valid time with its end after its
        // start.
        media::REFERENCE_TIME e = s + 1;
        sample->SetTime(&s, &e);
    }
    if (newType) {
        // SetMediaType takes a non-const type, so the caller's const one is copied first.
        CMediaType copy(*newType);
        sample->SetMediaType(&copy);
    }
    return m_pPin->Deliver(sample.Get());
}

HRESULT TestSource::DeliverEndOfStream() {
    return m_pPin->DeliverEndOfStream();
}

void TestSource::StartStreaming(long length) {
    // Set before the thread exists, otherwise its loop could see false and end without a frame. A
    // previous thread must have been joined by StopStreaming, because assigning over a joinable
    // std::thread ends the process.
    m_bStreaming = true;
    m_Thread = std::thread([this, length] {
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(length));
        std::uint8_t n = 0;
        while (m_bStreaming) {
            // Fills the whole frame with its number: 0, 1, up to 255, then 0 again. TestRenderer
            // keeps the first byte, so a test can tell which frames arrived.
            std::memset(frame.data(), n++, frame.size());
            // Other failures do not end the loop, and those frames are counted in m_Delivered too.
            if (Deliver(frame.data(), length) == media::VFW_E_NOT_COMMITTED) {
                break;  // stopped: the allocator is decommitted
            }
            ++m_Delivered;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void TestSource::StopStreaming() {
    m_bStreaming = false;
    // A thread cannot join itself, so a call from the streaming thread only clears the flag. After
    // a join the thread is no longer joinable, which makes repeated calls harmless.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) {
        m_Thread.join();
    }
}

// A device stops its thread when it stops: decommit first (which wakes a
// thread waiting for a buffer), then join.
HRESULT TestSource::Stop() {
    {
        // Held only for the decommit. If it were still held during the join, a streaming thread
        // that needed it to finish a delivery could never end.
        media::CAutoLock lock(&m_Lock);
        if (m_pPin->IsConnected()) {
            m_pPin->Inactive();
        }
    }
    StopStreaming();
    return CBaseFilter::Stop();
}

TestSourcePin::TestSourcePin(TestSource* filter, media::CCritSec* lock, SourceOptions options)
    : CBaseOutputPin(filter, lock, L"Out"), m_Options(std::move(options)) {}

// An interface switched off in the options falls through to the base class, so the pin looks like
// one that never had it.
HRESULT TestSourcePin::NonDelegatingQueryInterface(com::REFIID riid, void** out) {
    if (riid == IID_IAMStreamConfig && m_Options.streamConfig) {
        return media::GetInterface(static_cast<media::IAMStreamConfig*>(this), out);
    }
    if (riid == IID_IPinCategory && m_Options.category) {
        return media::GetInterface(static_cast<media::IPinCategory*>(this), out);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, out);
}

// Only major type and subtype are compared. A 640 x 480 type passes when the same subtype is
// offered at 320 x 240.
HRESULT TestSourcePin::CheckMediaType(const CMediaType* mt) {
    for (const CMediaType& offered : m_Options.types) {
        if (offered.majortype == mt->majortype && offered.subtype == mt->subtype) {
            return com::S_OK;
        }
    }
    return media::VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSourcePin::GetMediaType(int position, CMediaType* mt) {
    // Tested before the cast, which would turn -1 into a huge position and report the end of the
    // list instead of a bad argument.
    if (position < 0) {
        return com::E_INVALIDARG;
    }
    if (static_cast<std::size_t>(position) >= m_Options.types.size()) {
        // This is a success code, so a caller has to compare with S_OK to know that mt was filled.
        return media::VFW_S_NO_MORE_ITEMS;
    }
    *mt = m_Options.types[static_cast<std::size_t>(position)];
    return com::S_OK;
}

HRESULT TestSourcePin::DecideBufferSize(media::IMemAllocator* allocator,
                                        media::ALLOCATOR_PROPERTIES* request) {
    // The size comes from the options and not from the connected type, so a test with larger
    // frames must raise bufferBytes.
    request->cBuffers = 2;
    request->cbBuffer = m_Options.bufferBytes;
    media::ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

// The set format leads the offered types from now on.
HRESULT TestSourcePin::SetFormat(media::AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return com::E_POINTER;
    }
    m_SetFormats.emplace_back(*mt);
    // Nothing is removed: with A and B offered, setting B gives B, A, B. CheckMediaType accepts
    // the set type from then on, even if it was not offered before.
    m_Options.types.insert(m_Options.types.begin(), CMediaType(*mt));
    return com::S_OK;
}

HRESULT TestSourcePin::GetFormat(media::AM_MEDIA_TYPE** mt) {
    if (!mt) {
        return com::E_POINTER;
    }
    if (m_Options.types.empty()) {
        *mt = nullptr;
        return com::E_FAIL;
    }
    *mt = media::CreateMediaType(&m_Options.types.front());
    return com::S_OK;
}

HRESULT TestSourcePin::GetNumberOfCapabilities(int* count, int* size) {
    *count = static_cast<int>(m_Options.types.size());
    *size = sizeof(media::VIDEO_STREAM_CONFIG_CAPS);
    return com::S_OK;
}

HRESULT TestSourcePin::GetStreamCaps(int, media::AM_MEDIA_TYPE**, media::BYTE*) {
    return com::E_NOTIMPL;
}

// Reads the category without a check. The interface is handed out only when a category is set, and
// callers must come that way.
HRESULT TestSourcePin::GetCategory(com::GUID* category) {
    *category = *m_Options.category;
    return com::S_OK;
}

// ---- renderer ----

TestRenderer::TestRenderer(std::vector<com::GUID> accepted)
    : CBaseVideoRenderer(com::GUID_NULL, L"Test Renderer", nullptr, nullptr),
      m_Accepted(std::move(accepted)) {}

com::Ref<TestRenderer> TestRenderer::Make(std::vector<com::GUID> accepted) {
    return com::Ref<TestRenderer>(new TestRenderer(std::move(accepted)));
}

HRESULT TestRenderer::SetMediaType(const CMediaType* mt) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Set.push_back(mt->subtype);
    // Both kinds of call go into one string under one lock, so a type change between two samples
    // shows as "SRSR".
    m_Calls += 'S';
    return com::S_OK;
}

HRESULT TestRenderer::DoRenderSample(media::IMediaSample* sample) {
    media::BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::lock_guard<std::mutex> guard(m_Mutex);
    // The thread id shows which thread delivered the sample. A sample without a buffer is recorded
    // with first byte 0, the same as a frame of zeros.
    m_Rendered.push_back({std::this_thread::get_id(), p ? p[0] : std::uint8_t{0}});
    m_Calls += 'R';
    return com::S_OK;
}

HRESULT TestRenderer::CheckMediaType(const CMediaType* mt) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Recorded before the decision, so refused types are in the list as well.
    m_Checked.push_back(mt->subtype);
    if (!(mt->majortype == media::MEDIATYPE_Video)) {
        return media::VFW_E_TYPE_NOT_ACCEPTED;
    }
    for (const com::GUID& g : m_Accepted) {
        if (g == mt->subtype) {
            return com::S_OK;
        }
    }
    return media::VFW_E_TYPE_NOT_ACCEPTED;
}

// Returns a copy made under the lock, so a test can walk it while samples still arrive. Two
// accessors called in a row may show different moments.
std::vector<com::GUID> TestRenderer::Checked() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Checked;
}
std::vector<com::GUID> TestRenderer::Set() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Set;
}
std::vector<TestRenderer::Rendered> TestRenderer::Renders() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Rendered;
}
std::string TestRenderer::Calls() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Calls;
}

// ---- device enumerator ----

namespace {

class FakeMoniker final : public media::CUnknown, public media::IMoniker {
public:
    explicit FakeMoniker(com::Ref<media::IBaseFilter> filter)
        : CUnknown(nullptr), m_Filter(std::move(filter)) {}
    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(com::REFIID riid, void** out) override {
        if (riid == media::IID_IMoniker) {
            return media::GetInterface(static_cast<media::IMoniker*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }
    HRESULT BindToObject(media::IBindCtx*, media::IMoniker*, com::REFIID riid,
                         void** out) override {
        // Binding creates nothing: each bind reaches the one filter held here, with whatever state
        // earlier use left in it.
        return m_Filter->QueryInterface(riid, out);
    }
    HRESULT BindToStorage(media::IBindCtx*, media::IMoniker*, com::REFIID, void**) override {
        return com::E_NOTIMPL;
    }
    HRESULT GetDisplayName(media::IBindCtx*, media::IMoniker*, media::LPWSTR*) override {
        return com::E_NOTIMPL;
    }

private:
    com::Ref<media::IBaseFilter> m_Filter;
};

class FakeDeviceEnum final : public media::CUnknown, public media::ICreateDevEnum {
public:
    explicit FakeDeviceEnum(std::vector<com::Ref<media::IBaseFilter>> devices)
        : CUnknown(nullptr), m_Devices(std::move(devices)) {}
    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(com::REFIID riid, void** out) override {
        if (riid == media::IID_ICreateDevEnum) {
            return media::GetInterface(static_cast<media::ICreateDevEnum*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }
    // The device class is ignored, so a request for any category lists the same filters.
    HRESULT CreateClassEnumerator(com::REFCLSID, media::IEnumMoniker** out, com::DWORD) override {
        *out = nullptr;
        if (m_Devices.empty()) {
            // S_FALSE passes a FAILED test, so callers have to look at the pointer or compare with
            // S_OK.
            return com::S_FALSE;
        }
        // New monikers are made for each call, in the order of the devices.
        std::vector<com::Ref<media::IMoniker>> monikers;
        for (const auto& d : m_Devices) {
            monikers.emplace_back(static_cast<media::IMoniker*>(new FakeMoniker(d)));
        }
        return media::CRefEnumerator<media::IEnumMoniker, media::IMoniker>::Create(
            std::move(monikers), out);
    }

private:
    std::vector<com::Ref<media::IBaseFilter>> m_Devices;
};

}  // namespace

com::ClassFactory DeviceEnumFactory(std::vector<com::Ref<media::IBaseFilter>> devices) {
    // The list is captured by value, so the factory can be called repeatedly and keeps the filters
    // alive. Each call gives a new enumerator over the same filters.
    return [devices](com::IUnknown*, com::REFIID riid, void** out) {
        return media::QueryNewObject(new FakeDeviceEnum(devices), riid, out);
    };
}

}  // namespace testkit
