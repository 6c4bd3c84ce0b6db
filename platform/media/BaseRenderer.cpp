/*
 * Presents samples on the graph's clock and keeps the filter's state changes from getting stuck
 * behind one that waits. The pin forwards its calls to the renderer, where Receive runs the pin's
 * checks, waits for the due time and renders. Stop, Pause and Run publish the state, start time
 * and clock through UpdateSchedule, and the waiting thread reads only that copy, so it needs
 * m_WaitMutex and not the filter lock. The end of stream is kept as two flags, one for having
 * arrived and one for having been reported, so that a run reports it once.
 */
#include "platform/media/BaseRenderer.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace media {

// ---- the input pin ----

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, CCritSec* lock,
                                     const wchar_t* pinName)
    : CBaseInputPin(renderer, lock, pinName), m_pRenderer(renderer) {}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) {
    return m_pRenderer->CheckMediaType(mt);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    // While connecting the filter is stopped and the renderer hears of the
    // type in CompleteConnect; a type that comes with a sample goes to it
    // at once.
    if (com::SUCCEEDED(hr) && !IsStopped()) {
        hr = m_pRenderer->SetMediaType(mt);
    }
    return hr;
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin) {
    // The renderer gets the type before the base pin completes, so a renderer that refuses it ends
    // the connection attempt here.
    HRESULT hr = m_pRenderer->SetMediaType(&m_mt);
    if (com::FAILED(hr)) {
        return hr;
    }
    hr = CBaseInputPin::CompleteConnect(receivePin);
    if (com::FAILED(hr)) {
        return hr;
    }
    return m_pRenderer->CompleteConnect(receivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
    return m_pRenderer->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
    const HRESULT hr = CBaseInputPin::EndOfStream();
    // Anything but S_OK stops here, S_FALSE included, so the renderer does not note an end of
    // stream that the base pin turned away.
    if (hr != com::S_OK) {
        return hr;
    }
    return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
    // The reverse of BeginFlush: the renderer's abort is cleared first, so a sample that comes
    // once the base pin has ended its flush does not meet a stale abort.
    m_pRenderer->EndFlush();
    return CBaseInputPin::EndFlush();
}

// ---- the renderer ----

CBaseRenderer::CBaseRenderer(REFCLSID clsid, const wchar_t* name, IUnknown* outer, HRESULT* phr)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid),
      m_pInputPin(new (std::nothrow) CRendererInputPin(this, &m_InterfaceLock, L"In")) {
    if (phr) {
        *phr = m_pInputPin ? com::S_OK : com::E_OUTOFMEMORY;
    }
}

CBaseRenderer::~CBaseRenderer() = default;

int CBaseRenderer::GetPinCount() {
    return m_pInputPin ? 1 : 0;
}

CBasePin* CBaseRenderer::GetPin(int n) {
    return n == 0 ? m_pInputPin.get() : nullptr;
}

// Copies m_tStart and m_pClock along with the state, so Run must call this after CBaseFilter::Run.
// Every waiter is woken and judges the new values for itself.
void CBaseRenderer::UpdateSchedule(FILTER_STATE state, bool abort) {
    std::lock_guard<std::mutex> guard(m_WaitMutex);
    m_ScheduleState = state;
    m_ScheduleStart = m_tStart;
    m_ScheduleClock = m_pClock;
    m_bAbort = abort;
    m_WaitCond.notify_all();
}

HRESULT CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    // Read before CBaseFilter::Stop changes the state; OnStopStreaming must not run for a filter
    // that was already stopped.
    const bool wasActive = IsActive();
    // First release a sample that waits, so that nothing holds up the stop.
    UpdateSchedule(State_Stopped, true);
    const HRESULT hr = CBaseFilter::Stop();
    m_bEOS = false;
    m_bEOSDelivered = false;
    if (wasActive) {
        OnStopStreaming();
    }
    return hr;
}

HRESULT CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    const bool wasStopped = IsStopped();
    const HRESULT hr = CBaseFilter::Pause();
    if (com::FAILED(hr)) {
        return hr;
    }
    if (wasStopped) {
        OnStartStreaming();
    }
    // Clears the abort that Stop left behind, unless the pin is in the middle of a flush; then
    // waiting samples must still be turned away.
    UpdateSchedule(State_Paused, m_pInputPin && m_pInputPin->IsFlushing());
    return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_InterfaceLock);
    // A run from stopped goes through Pause, so that OnStartStreaming is called on this path too.
    if (IsStopped()) {
        const HRESULT hr = Pause();
        if (com::FAILED(hr)) {
            return hr;
        }
    }
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (com::FAILED(hr)) {
        return hr;
    }
    UpdateSchedule(State_Running, m_pInputPin && m_pInputPin->IsFlushing());
    // An end of stream that came while paused is reported now. The second flag keeps a later pause
    // and run from reporting it again.
    if (m_bEOS && !m_bEOSDelivered) {
        m_bEOSDelivered = true;
        NotifyEvent(EC_COMPLETE, com::S_OK, 0);
    }
    return hr;
}

HRESULT CBaseRenderer::SetMediaType(const CMediaType*) {
    return com::S_OK;
}
HRESULT CBaseRenderer::CompleteConnect(IPin*) {
    return com::S_OK;
}
HRESULT CBaseRenderer::BreakConnect() {
    return com::S_OK;
}
void CBaseRenderer::OnRenderStart(IMediaSample*) {}
void CBaseRenderer::OnRenderEnd(IMediaSample*) {}
void CBaseRenderer::OnStartStreaming() {}
void CBaseRenderer::OnStopStreaming() {}

// Loops until the sample is due or refused, reading the schedule afresh on each pass. Times are in
// units of 100 ns. With a schedule start of 50,000,000 and a sample start of 3,000,000 the sample
// is due at 53,000,000; at 51,500,000 it waits one full slice of 100 ms, then the remaining 50 ms.
HRESULT CBaseRenderer::WaitForRenderTime(IMediaSample* sample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const bool timed = com::SUCCEEDED(sample->GetTime(&start, &end));
    // Wait in slices, so that a clock that is not the steady clock is looked
    // at again now and then.
    constexpr REFERENCE_TIME kSlice = UNITS / 10;
    std::unique_lock<std::mutex> guard(m_WaitMutex);
    for (;;) {
        // Tested before the paused case, so a flush also frees a sample that waits in a paused
        // filter.
        if (m_bAbort || m_ScheduleState == State_Stopped) {
            return com::S_FALSE;
        }
        if (m_ScheduleState == State_Paused) {
            // No timeout is needed: while paused, only a change of the schedule can matter, and
            // each change notifies.
            m_WaitCond.wait(guard);
            continue;
        }
        REFERENCE_TIME now = 0;
        if (!timed || !m_ScheduleClock || com::FAILED(m_ScheduleClock->GetTime(&now))) {
            return com::S_OK;
        }
        const REFERENCE_TIME due = m_ScheduleStart + start;
        if (now >= due) {
            return com::S_OK;
        }
        const REFERENCE_TIME wait = std::min(due - now, kSlice);
        m_WaitCond.wait_for(guard, std::chrono::nanoseconds(wait * 100));
    }
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    // Held through the wait, so code that has to interrupt a waiting sample must not ask for this
    // lock.
    CAutoLock streaming(&m_RendererLock);
    HRESULT hr = m_pInputPin->ReceiveChecks(sample);
    if (hr != com::S_OK) {
        return hr;
    }
    if (WaitForRenderTime(sample) != com::S_OK) {
        return com::S_FALSE;  // stopped or flushed while it waited
    }
    OnRenderStart(sample);
    DoRenderSample(sample);
    OnRenderEnd(sample);
    return com::S_OK;
}

HRESULT CBaseRenderer::EndOfStream() {
    // Taking the streaming lock first lets a sample still in Receive finish, so EC_COMPLETE cannot
    // overtake its rendering.
    CAutoLock streaming(&m_RendererLock);
    CAutoLock lock(&m_InterfaceLock);
    m_bEOS = true;
    if (m_State == State_Running && !m_bEOSDelivered) {
        m_bEOSDelivered = true;
        NotifyEvent(EC_COMPLETE, com::S_OK, 0);
    }
    return com::S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
    // Takes only the schedule's mutex; m_RendererLock would block here until the very sample this
    // is meant to release was done.
    std::lock_guard<std::mutex> guard(m_WaitMutex);
    m_bAbort = true;
    m_WaitCond.notify_all();
    return com::S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    // The filter lock comes before m_WaitMutex, the same order as in Stop, Pause and Run.
    CAutoLock lock(&m_InterfaceLock);
    m_bEOS = false;
    m_bEOSDelivered = false;
    std::lock_guard<std::mutex> guard(m_WaitMutex);
    m_bAbort = false;
    return com::S_OK;
}

}  // namespace media
