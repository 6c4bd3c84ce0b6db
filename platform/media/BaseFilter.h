#pragma once
// The base of every filter: its identity, its state (stopped, paused,
// running), its clock, and its place in a graph. A derived filter owns its
// pins and reports them through GetPinCount/GetPin.
//
// Locks: *m_pLock, the filter lock that the derived class provides, guards
// the state, the clock, the graph pointer and the name. Pins use the same
// lock for their connection state.
//
// The graph does not hold a reference of the filter's and the filter holds
// none of the graph's: while the filter is in a graph, m_pGraph and m_pSink
// are plain pointers that the graph clears (JoinFilterGraph(null)) before it
// goes.
//
// Threads: state changes (Run, Pause, Stop), pins and graph membership on
// the main thread, under the filter lock; what a method says otherwise
// (streaming calls on a streaming thread) is stated with it.

#include <atomic>
#include <string>

#include "platform/com/Ref.h"
#include "platform/media/CritSec.h"
#include "platform/media/FilterInterfaces.h"
#include "platform/media/Unknown.h"

namespace media {

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_DELEGATING_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

    HRESULT GetClassID(com::CLSID* clsid) override;

    // Stop: Inactive on every connected pin, then State_Stopped.
    HRESULT Stop() override;
    // From stopped: Active on every connected pin, then State_Paused.
    HRESULT Pause() override;
    // From stopped: Pause first. Then m_tStart = tStart, Run(tStart) on every
    // connected pin, State_Running.
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;

    HRESULT EnumPins(IEnumPins** out) override;
    // By the pin's name (QueryId gives the name).
    HRESULT FindPin(LPCWSTR id, IPin** out) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* info) override;

    HRESULT Register() override;
    HRESULT Unregister() override;

    // The pins, 0 to GetPinCount() - 1; null outside.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Tells the graph of an event (EC_COMPLETE, EC_DEVICE_LOST...). E_NOTIMPL
    // outside a graph. Any thread; takes no filter lock.
    HRESULT NotifyEvent(long eventCode, LONG_PTR param1, LONG_PTR param2);

    bool IsStopped() const { return m_State == State_Stopped; }
    bool IsActive() const { return m_State != State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    CCritSec* FilterLock() const { return m_pLock; }
    // The graph's clock, or null (a plain pointer: the filter holds the
    // reference).
    IReferenceClock* Clock() const { return m_pClock.Get(); }
    REFERENCE_TIME StartTime() const { return m_tStart; }
    IFilterGraph* Graph() const { return m_pGraph; }

protected:
    CCritSec* m_pLock;
    std::atomic<FILTER_STATE> m_State{State_Stopped};  // written under *m_pLock, read anywhere
    com::Ref<IReferenceClock> m_pClock;
    REFERENCE_TIME m_tStart = 0;
    com::CLSID m_clsid;
    IFilterGraph* m_pGraph = nullptr;
    std::atomic<IMediaEventSink*> m_pSink{nullptr};
    std::wstring m_Name;
};

// Copies name into a fixed WCHAR array, cut to fit, always ended.
void CopyName(WCHAR* target, int capacity, const std::wstring& name);
// A CoTaskMemAlloc'd copy of name, for QueryId and the like.
HRESULT AllocName(const std::wstring& name, LPWSTR* out);

}  // namespace media
