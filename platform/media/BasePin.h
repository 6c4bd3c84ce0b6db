#pragma once
// The base of every pin: connection and media-type negotiation.
//
// A pin belongs to its filter: its references are the filter's (AddRef and
// Release go to the filter) and the filter deletes it. Its connection state
// (m_Connected, m_mt) is guarded by the filter lock, which the pin shares.
//
// Connecting (on an output pin, Connect): with a fully specified type, only
// that type is tried. Otherwise the pin's own types (GetMediaType 0, 1, ...)
// are tried first, then the types that the receiving pin enumerates, each
// only if it matches the partial type given. For each: CheckConnect, own
// CheckMediaType, SetMediaType, the receiver's ReceiveConnection, then
// CompleteConnect; a failure after ReceiveConnection disconnects the
// receiver again.
//
// Threads: connection and negotiation on the main thread, under the filter
// lock; the streaming calls (Receive, EndOfStream, flushes) on a streaming
// thread.

#include <string>

#include "platform/com/Ref.h"
#include "platform/media/CritSec.h"
#include "platform/media/FilterInterfaces.h"
#include "platform/media/Unknown.h"

namespace media {

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // filter: the owner (not referenced). lock: the filter lock.
    CBasePin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_DELEGATING_IUNKNOWN
    // IPin, IQualityControl.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;
    // Counted on the filter.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(LPWSTR* id) override;
    // S_OK when CheckMediaType accepts the type, else S_FALSE.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    // A snapshot of GetMediaType 0, 1, ... until it fails or says no more.
    HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

    // IQualityControl: passed to the sink if one is set, else E_NOTIMPL.
    HRESULT Notify(IBaseFilter* self, Quality q) override;
    HRESULT SetSink(IQualityControl* sink) override;

    // What a derived pin decides.
    // Whether the pin can take the type; S_OK or a failure code.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    // The position-th type the pin proposes: S_OK, VFW_S_NO_MORE_ITEMS past
    // the end, E_INVALIDARG for a negative position. None by default.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    // The connection's type is now mt. Stores it in m_mt.
    virtual HRESULT SetMediaType(const CMediaType* mt);
    // The other pin is of the other direction (VFW_E_INVALID_DIRECTION).
    virtual HRESULT CheckConnect(IPin* pin);
    // Undoes what CheckConnect and CompleteConnect set up.
    virtual HRESULT BreakConnect();
    // The connection stands; last step on each side.
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The filter leaves / enters State_Stopped (called with the filter lock
    // held, only on connected pins).
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    bool IsConnected() const { return m_Connected.Get() != nullptr; }
    // The connected pin (a plain pointer; the pin holds the reference).
    IPin* GetConnected() const { return m_Connected.Get(); }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const std::wstring& Name() const { return m_Name; }
    CBaseFilter* Filter() const { return m_pFilter; }
    // Whether the owning filter is stopped.
    bool IsStopped() const;

protected:
    // VFW_E_ALREADY_CONNECTED or VFW_E_NOT_STOPPED when the pin cannot take
    // a connection now. Called with the filter lock held.
    HRESULT CanConnect() const;
    // One attempt with one fully specified type (see the header comment).
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt);
    // Tries every type of the enumerator that matches partial.
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);

    CBaseFilter* m_pFilter;
    CCritSec* m_pLock;
    std::wstring m_Name;
    PIN_DIRECTION m_dir;
    com::Ref<IPin> m_Connected;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    double m_dRate = 1.0;
    IQualityControl* m_pQSink = nullptr;  // not referenced
};

}  // namespace media
