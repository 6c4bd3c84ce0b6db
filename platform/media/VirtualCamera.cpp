/*
 * Draws numbered test pictures on a pin's streaming thread, paced by the steady clock, and keeps
 * the list of cameras such filters can be made for. A VirtualCamera is state shared between its
 * callers and the pins made for it: callers set faults and size changes, the streaming loop picks
 * them up between frames, and each frame's times go back into a ring that callers can query. A run
 * begins with BeginRun, which empties that ring, then waits for each frame's due time, draws,
 * records and delivers.
 */
#include "platform/media/VirtualCamera.h"

#include <sys/prctl.h>

#include <algorithm>

#include "platform/media/BaseFilter.h"
#include "platform/media/PixelConvert.h"
#include "platform/media/internal/SourceCapturePin.h"

namespace media {

namespace {

// Used both for the capabilities the pin offers and for the check in ChangeFormat, so the two
// can't disagree. The pin's starting size of 320x240 is written separately in its constructor.
constexpr LONG kSizes[2][2] = {{320, 240}, {640, 480}};

std::mutex g_registryLock;  // guards g_cameras
std::vector<std::shared_ptr<VirtualCamera>> g_cameras;

GUID SubtypeOf(const VirtualCameraOptions& options) {
    return options.yuy2Only ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_RGB24;
}

// Multiplies before dividing, so rounding never adds up over a run: at 30 fps frames 1, 2 and 3
// start at 333333, 666666 and 1000000 units of 100 ns.
REFERENCE_TIME FrameStart(std::uint64_t n, int fps) {
    return static_cast<REFERENCE_TIME>(n) * UNITS / fps;
}

}  // namespace

namespace {

// Runs before the options become const, so later divisions by fps can't meet zero: 0 becomes 1,
// 5000 becomes 1000.
VirtualCameraOptions Sane(VirtualCameraOptions options) {
    options.fps = std::clamp(options.fps, 1, 1000);
    return options;
}

}  // namespace

VirtualCamera::VirtualCamera(VirtualCameraOptions options)
    : m_Options(Sane(std::move(options))), m_Made(kFramesKept, Made{UINT64_MAX, {}, {}}) {}

// Only leaves a request for the streaming thread; a second call before the next frame replaces the
// first. True means the size is offered, not that the change has happened.
bool VirtualCamera::ChangeFormat(LONG width, LONG height) {
    const bool offered = std::any_of(std::begin(kSizes), std::end(kSizes), [&](const LONG* s) {
        return s[0] == width && s[1] == height;
    });
    if (!offered) {
        return false;
    }
    std::lock_guard guard(m_Mutex);
    m_FormatChange = std::make_pair(width, height);
    return true;
}

std::optional<std::pair<LONG, LONG>> VirtualCamera::TakeFormatChange() {
    std::lock_guard guard(m_Mutex);
    // Reads and clears under one lock, so a request is handed out once.
    return std::exchange(m_FormatChange, std::nullopt);
}

void VirtualCamera::BeginRun() {
    std::lock_guard guard(m_Mutex);
    // Frame numbers start again at 0 in each run, so entries left from the last run would
    // otherwise answer for the new one. UINT64_MAX marks an empty slot.
    std::fill(m_Made.begin(), m_Made.end(), Made{UINT64_MAX, {}, {}});
    m_nFramesMade = 0;
}

void VirtualCamera::RecordFrame(std::uint64_t n, std::chrono::steady_clock::time_point made,
                                std::chrono::steady_clock::time_point captured) {
    {
        // The inner scope releases the lock before onFrame is called, so the callback may itself
        // ask for FrameCreatedAt or FramesMade without deadlock.
        std::lock_guard guard(m_Mutex);
        // With 4096 slots, frame 5000 goes into slot 904 and replaces frame 904.
        m_Made[n % kFramesKept] = Made{n, made, captured};
        m_nFramesMade = n + 1;
    }
    if (m_Options.onFrame) {
        m_Options.onFrame(n, made);
    }
}

std::optional<std::chrono::steady_clock::time_point> VirtualCamera::FrameCreatedAt(
    std::uint64_t n) const {
    std::lock_guard guard(m_Mutex);
    const Made& made = m_Made[n % kFramesKept];
    // The slot may hold an older or newer frame with the same remainder, or none, so the stored
    // number decides.
    if (made.frame != n) {
        return std::nullopt;
    }
    return made.at;
}

std::optional<std::chrono::steady_clock::time_point> VirtualCamera::FrameCapturedAt(
    std::uint64_t n) const {
    std::lock_guard guard(m_Mutex);
    const Made& made = m_Made[n % kFramesKept];
    if (made.frame != n) {
        return std::nullopt;
    }
    return made.captured;
}

std::uint64_t VirtualCamera::FramesMade() const {
    std::lock_guard guard(m_Mutex);
    return m_nFramesMade;
}

namespace {

class CVirtualCameraPin final : public CSourceCapturePin {
public:
    // The base is built first and reads the options through `camera`; the pointer is moved only
    // afterwards, into the member.
    CVirtualCameraPin(CBaseFilter* filter, CCritSec* lock, std::shared_ptr<VirtualCamera> camera)
        : CSourceCapturePin(filter, lock, L"Capture", Capabilities(camera->Options()),
                            VideoFormat{SubtypeOf(camera->Options()), 320, 240,
                                        FrameStart(1, camera->Options().fps)}),
          m_pCamera(std::move(camera)) {}
    // The thread runs StreamMain and uses m_pCamera, so it has to end before this part of the
    // object is destroyed.
    ~CVirtualCameraPin() override { StopThread(); }

protected:
    void StreamMain() override {
        // A camera's picture is there at its time stamp: this thread wakes
        // at each one as closely as the kernel can, not up to the 50 us
        // late that a thread's default timer slack allows.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const int fps = m_pCamera->Options().fps;
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / fps);
        m_pCamera->BeginRun();
        // The steady-clock moment of stream time 0, and a stream-time shift
        // that grows by each stall.
        const auto origin =
            std::chrono::steady_clock::now() - std::chrono::nanoseconds(StreamTimeNow() * 100);
        // For example, at 30 fps frame 10 is due at 3333333; if a stall ends at stream time
        // 20000000, shift becomes 16666667 and the frame starts at 20000000. The max keeps shift
        // from shrinking when a stall ends before the frame was due.
        REFERENCE_TIME shift = 0;
        for (std::uint64_t n = 0;;) {
            if (m_pCamera->IsGone()) {
                EndStream(EC_DEVICE_LOST);
                return;
            }
            if (m_pCamera->Stalled()) {
                // Checks for the end of the stall once per frame period instead of spinning; a
                // false result ends the thread's loop.
                if (!WaitUntil(std::chrono::steady_clock::now() + period)) {
                    return;
                }
                // Frames go on at once after the stall.
                shift = std::max(shift, StreamTimeNow() - FrameStart(n, fps));
                continue;
            }
            const REFERENCE_TIME start = shift + FrameStart(n, fps);
            if (!WaitUntil(origin + std::chrono::nanoseconds(start * 100))) {
                return;
            }
            // Either flag may have been set during the wait. Going round again without raising n
            // lets the top of the loop handle it, and the frame keeps its number.
            if (m_pCamera->IsGone() || m_pCamera->Stalled()) {
                continue;
            }
            // The end is computed as the next frame's start, so without a stall between them
            // neighbouring stamps meet with no gap or overlap.
            DeliverFrame(n, start, shift + FrameStart(n + 1, fps),
                         origin + std::chrono::nanoseconds(start * 100));
            ++n;
        }
    }

private:
    static std::vector<VideoCapability> Capabilities(const VirtualCameraOptions& options) {
        std::vector<VideoCapability> caps;
        for (const auto& size : kSizes) {
            caps.push_back(VideoCapability::Fixed(SubtypeOf(options), size[0], size[1]));
        }
        return caps;
    }

    // `captured`: the steady-clock moment of `start`.
    void DeliverFrame(std::uint64_t n, REFERENCE_TIME start, REFERENCE_TIME end,
                      std::chrono::steady_clock::time_point captured) {
        com::Ref<IMediaSample> sample;
        if (com::FAILED(GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0))) {
            return;  // stopping
        }
        // A local copy, so a new size takes effect for the pin only once the sample has accepted
        // the type.
        VideoFormat format = CurrentFormat();
        if (const auto change = m_pCamera->TakeFormatChange()) {
            if (change->first != format.width || change->second != format.height) {
                format.width = change->first;
                format.height = change->second;
                CMediaType type = MakeVideoType(format);
                if (sample->SetMediaType(&type) == com::S_OK) {
                    SetStreamingFormat(format);
                } else {
                    // The request is already used up, so a refused change is dropped and this
                    // frame is drawn at the old size.
                    format = CurrentFormat();
                }
            }
        }
        BYTE* data = nullptr;
        // Computed after any format change, so the buffer is checked against the size about to be
        // drawn.
        const long bytes = ImageBytes(format.subtype, format.width, format.height);
        if (com::FAILED(sample->GetPointer(&data)) || !data || sample->GetSize() < bytes) {
            return;
        }
        const auto width = static_cast<std::size_t>(format.width);
        const auto height = static_cast<std::size_t>(format.height);
        const Pattern pattern = m_pCamera->Options().pattern;
        if (format.subtype == MEDIASUBTYPE_RGB24) {
            DrawPatternRgb24(pattern, width, height, n, data);
        } else {
            DrawPatternYuy2(pattern, width, height, n, data);
        }
        sample->SetActualDataLength(m_pCamera->ShortSamples() ? bytes / 2 : bytes);
        sample->SetTime(&start, &end);
        sample->SetSyncPoint(win::TRUE);
        if (n == 0) {
            sample->SetDiscontinuity(win::TRUE);
        }
        // Recorded before delivery, so code downstream can already look up this frame's times when
        // the sample arrives.
        m_pCamera->RecordFrame(n, std::chrono::steady_clock::now(), captured);
        Deliver(sample.Get());
    }

    std::shared_ptr<VirtualCamera> m_pCamera;
};

class CVirtualCameraFilter final : public CBaseFilter {
public:
    explicit CVirtualCameraFilter(std::shared_ptr<VirtualCamera> camera)
        : CBaseFilter(camera->Options().friendlyName.c_str(), nullptr, &m_FilterLock,
                      CLSID_VirtualCamera),
          m_pPin(std::make_unique<CVirtualCameraPin>(this, &m_FilterLock, std::move(camera))) {}
    // Ends the pin, and with it the streaming thread, while the filter's lock and base still
    // exist.
    ~CVirtualCameraFilter() override { m_pPin.reset(); }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }

private:
    CCritSec m_FilterLock;
    std::unique_ptr<CVirtualCameraPin> m_pPin;
};

}  // namespace

std::shared_ptr<VirtualCamera> RegisterVirtualCamera(VirtualCameraOptions options) {
    auto camera = std::make_shared<VirtualCamera>(std::move(options));
    std::lock_guard guard(g_registryLock);
    g_cameras.push_back(camera);
    return camera;
}

void UnregisterVirtualCameras() {
    std::lock_guard guard(g_registryLock);
    // Drops only the registry's references; a pin holds its own, so its camera lives on.
    g_cameras.clear();
}

std::vector<std::shared_ptr<VirtualCamera>> RegisteredVirtualCameras() {
    std::lock_guard guard(g_registryLock);
    // Returns a copy, so the caller can walk the list without the lock while others register.
    return g_cameras;
}

HRESULT CreateVirtualCameraFilter(std::shared_ptr<VirtualCamera> camera, IBaseFilter** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    // Checked here because the filter's constructor reads the camera's options straight away.
    if (!camera) {
        return com::E_POINTER;
    }
    try {
        auto* filter = new CVirtualCameraFilter(std::move(camera));
        return GetInterface(static_cast<IBaseFilter*>(filter), reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
}

}  // namespace media
