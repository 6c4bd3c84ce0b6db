#pragma once
// The base of a renderer: one input pin, and the presentation of each
// sample when it is due on the graph's clock.
//
// What a renderer provides: CheckMediaType (asked for every type proposed at
// connection and for every QueryAccept), SetMediaType (after a connection
// has been made, and again before a sample that brings a new type),
// DoRenderSample (for each sample when it is due).
//
// Threads and locks:
// - m_InterfaceLock, the filter lock: state, connection, media type. Taken
//   by the main thread for state changes and connection, and briefly by
//   the streaming thread for a media-type change.
// - m_RendererLock, the streaming lock: held by the streaming thread for
//   one whole Receive (wait and DoRenderSample) and for EndOfStream. It is
//   taken before m_InterfaceLock, never after; no other thread takes it.
// - m_WaitMutex with m_WaitCond: the schedule. A sample waits on it until
//   it is due; Run, Pause, Stop, BeginFlush wake it. Stop and BeginFlush make
//   it return without rendering, so a sample far in the future never holds
//   up Stop.
// So DoRenderSample and SetMediaType run with the base's locks already
// held; a lock the renderer takes in them must be a leaf.
//
// Scheduling: a sample with a start time is due at clock time m_tStart +
// start; without a clock or a start time it is due at once; a late sample is
// rendered at once (nothing is dropped). While paused a sample waits until
// the filter runs or stops. EndOfStream makes EC_COMPLETE, at once when
// running, else at the next Run.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/media/BaseFilter.h"
#include "platform/media/BaseInputPin.h"

namespace media {

class CBaseRenderer;

// The renderer's input pin: hands everything to the renderer.
class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, CCritSec* lock, const wchar_t* pinName);

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // The pin's own Receive checks (streaming state, type change), for the
    // renderer.
    HRESULT ReceiveChecks(IMediaSample* sample) { return CBaseInputPin::Receive(sample); }

private:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, const wchar_t* name, IUnknown* outer, HRESULT* phr);
    ~CBaseRenderer() override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // What the renderer does. The order of these three is fixed.
    // The connection's (or a sample's new) type is mt. S_OK by default.
    virtual HRESULT SetMediaType(const CMediaType* mt);
    // Present one sample; on the streaming thread. Its result is ignored.
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    // Whether the input pin may take mt.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;

    // Hooks, all empty by default.
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();
    virtual void OnRenderStart(IMediaSample* sample);
    virtual void OnRenderEnd(IMediaSample* sample);
    virtual void OnStartStreaming();
    virtual void OnStopStreaming();

    // From the pin, on the streaming thread.
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

    CRendererInputPin* InputPin() const { return m_pInputPin.get(); }

protected:
    // Waits until the sample is due. S_OK: render it; S_FALSE: stopped or
    // flushed meanwhile.
    HRESULT WaitForRenderTime(IMediaSample* sample);
    // Wakes a waiting sample with the filter's new state; abort makes it
    // return without rendering. Called with m_InterfaceLock held.
    void UpdateSchedule(FILTER_STATE state, bool abort);

    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    std::unique_ptr<CRendererInputPin> m_pInputPin;

    std::mutex m_WaitMutex;
    std::condition_variable m_WaitCond;
    FILTER_STATE m_ScheduleState = State_Stopped;  // guarded by m_WaitMutex
    REFERENCE_TIME m_ScheduleStart = 0;            // guarded by m_WaitMutex
    bool m_bAbort = false;                         // guarded by m_WaitMutex
    com::Ref<IReferenceClock> m_ScheduleClock;     // guarded by m_WaitMutex

    bool m_bEOS = false;           // guarded by m_InterfaceLock
    bool m_bEOSDelivered = false;  // guarded by m_InterfaceLock
};

}  // namespace media
