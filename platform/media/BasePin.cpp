/*
 * Negotiates a connection between two pins and keeps its result, the peer in m_Connected and the
 * type in m_mt. Connect picks candidate types and gives each to AttemptConnection, which calls the
 * peer's ReceiveConnection; both ends run CheckConnect, CheckMediaType, SetMediaType and
 * CompleteConnect, and undo their part with BreakConnect on failure. Derived pins steer this by
 * overriding those virtual steps. Connecting and disconnecting need a stopped filter and hold the
 * filter lock throughout.
 */
#include "platform/media/BasePin.h"

#include <vector>

#include "platform/media/BaseFilter.h"
#include "platform/media/internal/Enumerators.h"

namespace media {

// A null pinName becomes an empty name, because a std::wstring must not be built from a null
// pointer.
CBasePin::CBasePin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName, PIN_DIRECTION dir)
    : CUnknown(nullptr),
      m_pFilter(filter),
      m_pLock(lock),
      m_Name(pinName ? pinName : L""),
      m_dir(dir) {}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == IID_IPin) {
        return GetInterface(static_cast<IPin*>(this), out);
    }
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), out);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

ULONG CBasePin::NonDelegatingAddRef() {
    // A reference to any pin thus keeps the whole filter alive, and releasing a pin may be what
    // ends the filter.
    return m_pFilter->AddRef();
}
ULONG CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

bool CBasePin::IsStopped() const {
    return m_pFilter->IsStopped();
}

HRESULT CBasePin::CanConnect() const {
    // Tested before the state, so a connected pin on a running filter reports
    // VFW_E_ALREADY_CONNECTED.
    if (IsConnected()) {
        return VFW_E_ALREADY_CONNECTED;
    }
    return IsStopped() ? com::S_OK : VFW_E_NOT_STOPPED;
}

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) {
        return com::E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (const HRESULT free = CanConnect(); com::FAILED(free)) {
        return free;
    }
    const CMediaType partial = mt ? CMediaType(*mt) : CMediaType();
    CMediaType any;
    // With no type from the caller, GUID_NULL in all three fields stands for any type, so the
    // candidates are not narrowed.
    any.majortype = any.subtype = any.formattype = com::GUID_NULL;
    if (mt && !partial.IsPartiallySpecified()) {
        return AttemptConnection(receivePin, &partial);
    }
    return AgreeMediaType(receivePin, mt ? &partial : &any);
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt) {
    HRESULT hr = CheckConnect(receivePin);
    if (com::FAILED(hr)) {
        // Needed even though CheckConnect failed, because an override may have stored something
        // before it failed.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(mt);
    // Anything but S_OK is a refusal; S_FALSE would pass a FAILED test, so it is turned into
    // VFW_E_TYPE_NOT_ACCEPTED below.
    if (hr != com::S_OK) {
        BreakConnect();
        return com::FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Set before SetMediaType and ReceiveConnection, so overrides can already reach the peer
    // through GetConnected. Every failure from here on must therefore clear it again.
    m_Connected = receivePin;
    hr = SetMediaType(mt);
    if (com::SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), mt);
        if (com::SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (com::SUCCEEDED(hr)) {
                return com::S_OK;
            }
            // Only in this case does the receiver hold a connection to undo; when
            // ReceiveConnection itself fails, it has cleaned up its own side.
            receivePin->Disconnect();
        }
    }
    // BreakConnect comes before the reset, so an override can still reach the peer and the type
    // while it tears down.
    BreakConnect();
    m_Connected.Reset();
    m_mt = CMediaType();
    return com::FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &next, &fetched) != com::S_OK || !next) {
            break;
        }
        // The candidate is a copy of its own, so the enumerator's block can be freed before the
        // attempt, whatever path the loop takes next.
        const CMediaType candidate(*next);
        DeleteMediaType(next);
        // A skipped type leaves last alone. If the first type does not match and the next two fail
        // with errors A and B, the result is B; if none match, it stays VFW_E_NO_ACCEPTABLE_TYPES.
        if (!candidate.MatchesPartial(*partial)) {
            continue;
        }
        const HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (com::SUCCEEDED(hr)) {
            return hr;
        }
        last = hr;
    }
    return last;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // Our own types first: a capture pin offers the format it was set to
    // before the others.
    com::Ref<IEnumMediaTypes> own;
    if (com::SUCCEEDED(EnumMediaTypes(own.Put()))) {
        const HRESULT hr = TryMediaTypes(receivePin, partial, own.Get());
        if (com::SUCCEEDED(hr)) {
            return hr;
        }
        last = hr;
    }
    com::Ref<IEnumMediaTypes> theirs;
    if (com::SUCCEEDED(receivePin->EnumMediaTypes(theirs.Put())) && theirs) {
        const HRESULT hr = TryMediaTypes(receivePin, partial, theirs.Get());
        if (com::SUCCEEDED(hr)) {
            return hr;
        }
        // Keeps the more telling error: if one of our types failed with VFW_E_TYPE_NOT_ACCEPTED
        // and none of theirs matched, the caller still sees VFW_E_TYPE_NOT_ACCEPTED.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) {
            last = hr;
        }
    }
    return last;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) {
        return com::E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Each end checks itself, so both filters must be stopped and both pins free.
    if (const HRESULT free = CanConnect(); com::FAILED(free)) {
        return free;
    }
    HRESULT hr = CheckConnect(connector);
    if (com::FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType type(*mt);
    hr = CheckMediaType(&type);
    if (hr != com::S_OK) {
        BreakConnect();
        // Unlike AttemptConnection, this reports one code for every refusal and drops the one
        // CheckMediaType gave.
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_Connected = connector;
    hr = SetMediaType(&type);
    if (com::SUCCEEDED(hr)) {
        // Runs inside the connector's ReceiveConnection call, so the connector's own
        // CompleteConnect, where an output pin decides the allocator, has not happened yet.
        hr = CompleteConnect(connector);
        if (com::SUCCEEDED(hr)) {
            return com::S_OK;
        }
    }
    BreakConnect();
    m_Connected.Reset();
    m_mt = CMediaType();
    return hr;
}

HRESULT CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    if (!IsConnected()) {
        return com::S_FALSE;
    }
    // Only this end is cleared. The peer keeps its own m_Connected until its Disconnect is called
    // too, as AttemptConnection does with the receiver.
    BreakConnect();
    m_Connected.Reset();
    m_mt = CMediaType();
    return com::S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) {
        return com::E_POINTER;
    }
    CAutoLock lock(m_pLock);
    m_Connected.CopyTo(pin);
    return *pin ? com::S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return com::E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (!IsConnected()) {
        *mt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets a copy with its own format block and has to free it.
    return CopyMediaType(mt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) {
        return com::E_POINTER;
    }
    info->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // The reference goes to the caller with pFilter, who must release it.
    m_pFilter->AddRef();
    info->dir = m_dir;
    CopyName(info->achName, MAX_PIN_NAME, m_Name);
    return com::S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) {
        return com::E_POINTER;
    }
    *dir = m_dir;
    return com::S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
    // The caller frees the string with CoTaskMemFree.
    return AllocName(m_Name, id);
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return com::E_POINTER;
    }
    const CMediaType type(*mt);
    return CheckMediaType(&type) == com::S_OK ? com::S_OK : com::S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
    std::vector<CMediaType> types;
    // Stops at the first answer that is not S_OK, so positions must have no gaps: if 2 fails, 3 is
    // never asked. An override must also end its list at some point, or this loop does not.
    for (int position = 0;; ++position) {
        CMediaType mt;
        if (GetMediaType(position, &mt) != com::S_OK) {
            break;
        }
        types.push_back(mt);
    }
    return CEnumMediaTypes::Create(std::move(types), out);
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return com::E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream() {
    return com::S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = rate;
    return com::S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* self, Quality q) {
    return m_pQSink ? m_pQSink->Notify(self, q) : com::E_NOTIMPL;
}

HRESULT CBasePin::SetSink(IQualityControl* sink) {
    // The caller must keep the sink alive while it is set, and pass null before it goes.
    m_pQSink = sink;
    return com::S_OK;
}

HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
    // VFW_S_NO_MORE_ITEMS is a success code, which is why EnumMediaTypes compares with S_OK. By
    // default the pin's own list is therefore empty and only the peer's types can be tried.
    return position < 0 ? com::E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    // An override has to store the type as well, since ConnectionMediaType and CurrentMediaType
    // read m_mt.
    m_mt = *mt;
    return com::S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    const HRESULT hr = pin->QueryDirection(&dir);
    if (com::FAILED(hr)) {
        return hr;
    }
    // Two output pins, for example, give VFW_E_INVALID_DIRECTION.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : com::S_OK;
}

HRESULT CBasePin::BreakConnect() {
    // Overrides must cope with a half-made connection, and with one call per failed candidate,
    // since CheckConnect runs afresh for the next type.
    return com::S_OK;
}
HRESULT CBasePin::CompleteConnect(IPin*) {
    return com::S_OK;
}
HRESULT CBasePin::Active() {
    return com::S_OK;
}
HRESULT CBasePin::Inactive() {
    return com::S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME) {
    return com::S_OK;
}

}  // namespace media
