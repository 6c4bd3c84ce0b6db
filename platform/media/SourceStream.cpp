/*
 * Runs a source pin's worker thread. Active starts it, ThreadMain holds it until Run, and
 * StreamMain then does the work, watching StopRequested; Inactive wakes and joins it. m_StateMutex
 * guards the stop and run flags and the run start time; Run, Inactive and StopThread notify
 * m_StateChanged after changing them.
 */
#include "platform/media/internal/SourceStream.h"

#include "platform/media/BaseFilter.h"
#include "platform/media/internal/SystemClock.h"

namespace media {

CSourceStream::CSourceStream(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName)
    : CBaseOutputPin(filter, lock, pinName) {}

// Too late for a subclass whose StreamMain uses its own members, as those are already gone;
// CV4l2CapturePin therefore calls StopThread in its own destructor.
CSourceStream::~CSourceStream() {
    StopThread();
}

HRESULT CSourceStream::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (com::FAILED(hr)) {
        return hr;
    }
    StopThread();  // a thread that ended its stream by itself
    {
        // Must follow StopThread, which sets m_bStop; otherwise the new thread would quit at once.
        std::lock_guard guard(m_StateMutex);
        m_bStop = false;
        m_bRunning = false;
    }
    try {
        m_Thread = std::thread(&CSourceStream::ThreadMain, this);
    } catch (const std::system_error&) {
        CBaseOutputPin::Inactive();
        return com::E_OUTOFMEMORY;
    }
    return com::S_OK;
}

HRESULT CSourceStream::Run(REFERENCE_TIME tStart) {
    {
        std::lock_guard guard(m_StateMutex);
        m_tRunStart = tStart;
        m_bRunning = true;
    }
    m_StateChanged.notify_all();
    return CBaseOutputPin::Run(tStart);
}

HRESULT CSourceStream::Inactive() {
    {
        std::lock_guard guard(m_StateMutex);
        m_bStop = true;
    }
    m_StateChanged.notify_all();
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_Thread.joinable()) {
        // The worker may be blocked delivering downstream; the flush releases it so that join can
        // return. The flush ends only after the join, when the worker can send nothing more.
        DeliverBeginFlush();
        m_Thread.join();
        DeliverEndFlush();
    }
    return hr;
}

void CSourceStream::StopThread() {
    {
        std::lock_guard guard(m_StateMutex);
        m_bStop = true;
    }
    m_StateChanged.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

bool CSourceStream::StopRequested() {
    std::lock_guard guard(m_StateMutex);
    return m_bStop;
}

// True when the deadline passes without a stop; a stop ends the wait early and gives false.
bool CSourceStream::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_StateMutex);
    return !m_StateChanged.wait_until(lock, deadline, [this] { return m_bStop; });
}

REFERENCE_TIME CSourceStream::RunStartTime() {
    std::lock_guard guard(m_StateMutex);
    return m_tRunStart;
}

REFERENCE_TIME CSourceStream::StreamTimeNow() {
    if (IReferenceClock* clock = Filter()->Clock()) {
        REFERENCE_TIME now = 0;
        if (com::SUCCEEDED(clock->GetTime(&now))) {
            return now - RunStartTime();
        }
    }
    // Without a usable clock, counts from when ThreadMain saw Run, in 100 ns units: 1 ms is
    // 1000000 / 100 = 10000.
    const auto elapsed = std::chrono::steady_clock::now() - m_StreamBegan;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

void CSourceStream::EndStream(long eventCode) {
    DeliverEndOfStream();
    if (eventCode != 0) {
        Filter()->NotifyEvent(eventCode, 0, 0);
    }
}

void CSourceStream::ThreadMain() {
    {
        std::unique_lock lock(m_StateMutex);
        m_StateChanged.wait(lock, [this] { return m_bStop || m_bRunning; });
        if (m_bStop) {
            return;
        }
    }
    m_StreamBegan = std::chrono::steady_clock::now();
    StreamMain();
}

}  // namespace media
