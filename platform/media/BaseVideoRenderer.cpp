/*
 * Adds frame statistics and a quality message relay to the base renderer. The base calls
 * OnStartStreaming when the filter leaves the stopped state, which clears the counters, and
 * OnRenderEnd after each rendered sample, which counts it and stamps the time. The getters work
 * out their answers from those few values under m_StatsMutex, so they can be called while frames
 * are being rendered.
 */
#include "platform/media/BaseVideoRenderer.h"

#include <chrono>

namespace media {
namespace {
// The steady clock does not jump when the system time is set, so differences between two readings
// are true durations.
std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID clsid, const wchar_t* name, IUnknown* outer,
                                       HRESULT* phr)
    : CBaseRenderer(clsid, name, outer, phr) {}

CBaseVideoRenderer::~CBaseVideoRenderer() = default;

HRESULT CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == IID_IQualProp) {
        return GetInterface(static_cast<IQualProp*>(this), out);
    }
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), out);
    }
    return CBaseRenderer::NonDelegatingQueryInterface(riid, out);
}

HRESULT CBaseVideoRenderer::get_FramesDroppedInRenderer(int* frames) {
    if (!frames) {
        return com::E_POINTER;
    }
    *frames = 0;
    return com::S_OK;
}

HRESULT CBaseVideoRenderer::get_FramesDrawn(int* frames) {
    if (!frames) {
        return com::E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_StatsMutex);
    *frames = m_cFramesDrawn;
    return com::S_OK;
}

// Frames per second times 100, averaged from the first frame to the last. N frames enclose N - 1
// intervals: 31 frames with 1,000,000,000 ns between first and last give 30 * 100,000,000,000 /
// 1,000,000,000 = 3000, or 30.00 frames per second. Fewer than two frames, or no time between
// them, give 0.
HRESULT CBaseVideoRenderer::get_AvgFrameRate(int* rateTimes100) {
    if (!rateTimes100) {
        return com::E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_StatsMutex);
    const std::int64_t span = m_LastFrame - m_StreamingBegan;
    *rateTimes100 = (m_cFramesDrawn < 2 || span <= 0)
                        ? 0
                        : static_cast<int>(static_cast<std::int64_t>(m_cFramesDrawn - 1) *
                                           100'000'000'000LL / span);
    return com::S_OK;
}

// Nothing measures timing errors: frames are rendered when due or at once.
HRESULT CBaseVideoRenderer::get_Jitter(int* ms) {
    if (!ms) {
        return com::E_POINTER;
    }
    *ms = 0;
    return com::S_OK;
}
HRESULT CBaseVideoRenderer::get_AvgSyncOffset(int* ms) {
    return get_Jitter(ms);
}
HRESULT CBaseVideoRenderer::get_DevSyncOffset(int* ms) {
    return get_Jitter(ms);
}

HRESULT CBaseVideoRenderer::Notify(IBaseFilter* self, Quality q) {
    IQualityControl* sink = nullptr;
    {
        // The lock covers only the read of the pointer. m_StatsMutex is not recursive, so a sink
        // that called a getter or SetSink from its Notify would deadlock if it were still held.
        std::lock_guard<std::mutex> guard(m_StatsMutex);
        sink = m_pQualitySink;
    }
    return sink ? sink->Notify(self, q) : com::S_OK;
}

HRESULT CBaseVideoRenderer::SetSink(IQualityControl* sink) {
    std::lock_guard<std::mutex> guard(m_StatsMutex);
    m_pQualitySink = sink;
    return com::S_OK;
}

void CBaseVideoRenderer::OnRenderEnd(IMediaSample*) {
    const std::int64_t now = SteadyNanoseconds();
    std::lock_guard<std::mutex> guard(m_StatsMutex);
    // The span starts at the first rendered frame and not at the start of streaming, so time spent
    // paused or waiting before it does not lower the average.
    if (m_cFramesDrawn == 0) {
        m_StreamingBegan = now;
    }
    ++m_cFramesDrawn;
    m_LastFrame = now;
}

void CBaseVideoRenderer::OnStartStreaming() {
    // Runs only on the way out of stopped, so the counts last through a pause and can still be
    // read after a stop.
    std::lock_guard<std::mutex> guard(m_StatsMutex);
    m_cFramesDrawn = 0;
    m_StreamingBegan = m_LastFrame = 0;
}

}  // namespace media
