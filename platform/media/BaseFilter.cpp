/*
 * Carries the common behaviour of a media filter: moving between stopped, paused and running,
 * letting callers find its pins, and holding the links to its graph and clock. State changes walk
 * the pins that GetPinCount and GetPin supply and pass the change on to the connected ones.
 * m_pLock is held during transitions and while the clock, name and graph links change, whereas
 * GetState and NotifyEvent do not take it.
 */
#include "platform/media/BaseFilter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/Runtime.h"
#include "platform/media/BasePin.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/media/internal/Enumerators.h"

namespace media {

void CopyName(WCHAR* target, int capacity, const std::wstring& name) {
    if (!target || capacity <= 0) {
        return;
    }
    // Leaves room for the terminator and cuts a longer name: with capacity 4, "Video" gives n =
    // min(5, 3) = 3, so target holds "Vid" and a null.
    const std::size_t n = std::min(name.size(), static_cast<std::size_t>(capacity - 1));
    std::copy_n(name.data(), n, target);
    target[n] = L'\0';
}

HRESULT AllocName(const std::wstring& name, LPWSTR* out) {
    if (!out) {
        return com::E_POINTER;
    }
    // Counts the terminator, which memcpy then brings along from c_str(): "In" takes three
    // characters. The caller owns the block and frees it with CoTaskMemFree.
    const std::size_t bytes = (name.size() + 1) * sizeof(WCHAR);
    *out = static_cast<LPWSTR>(com::CoTaskMemAlloc(bytes));
    if (!*out) {
        return com::E_OUTOFMEMORY;
    }
    std::memcpy(*out, name.c_str(), bytes);
    return com::S_OK;
}

CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(outer), m_pLock(lock), m_clsid(clsid), m_Name(name ? name : L"") {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** out) {
    // One pointer serves all three identifiers, since IBaseFilter derives from IMediaFilter and
    // that from IPersist.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        return GetInterface(static_cast<IBaseFilter*>(this), out);
    }
    if (riid == IID_IAMovieSetup) {
        return GetInterface(static_cast<IAMovieSetup*>(this), out);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

HRESULT CBaseFilter::GetClassID(com::CLSID* clsid) {
    if (!clsid) {
        return com::E_POINTER;
    }
    *clsid = m_clsid;
    return com::S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = com::S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                // A failing pin does not end the loop, so the remaining pins are still told to
                // stop. The first failure is the one returned, and the filter counts as stopped
                // either way.
                if (com::FAILED(hr) && com::SUCCEEDED(result)) {
                    result = hr;
                }
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only when coming from stopped; going from running to paused changes the
    // state alone.
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (com::FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return com::S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    // A stopped filter passes through paused first, so its pins get Active before Run. Pause takes
    // m_pLock again while it is held here, so the lock must allow re-entry by its owner.
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (com::FAILED(hr)) {
            return hr;
        }
    }
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(tStart);
                if (com::FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Running;
    return com::S_OK;
}

// Ignores its first argument and answers at once, as the transitions above complete within their
// own calls.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) {
        return com::E_POINTER;
    }
    *state = m_State;
    return com::S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    m_pClock = clock;
    return com::S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    CAutoLock lock(m_pLock);
    return m_pClock.CopyTo(clock);
}

HRESULT CBaseFilter::EnumPins(IEnumPins** out) {
    std::vector<com::Ref<IPin>> pins;
    {
        // The references taken here keep the listed pins usable after the lock is dropped, and the
        // enumerator is built outside it from this snapshot.
        CAutoLock lock(m_pLock);
        for (int i = 0; i < GetPinCount(); ++i) {
            if (CBasePin* pin = GetPin(i)) {
                pins.emplace_back(static_cast<IPin*>(pin));
            }
        }
    }
    return CEnumPins::Create(std::move(pins), out);
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** out) {
    if (!id || !out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    CAutoLock lock(m_pLock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->Name() == id) {
            // A pin's name doubles as its identifier here. GetInterface hands the caller a
            // reference of its own.
            return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(out));
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) {
        return com::E_POINTER;
    }
    CAutoLock lock(m_pLock);
    CopyName(info->achName, MAX_FILTER_NAME, m_Name);
    info->pGraph = m_pGraph;
    // The caller receives a counted reference and must release it, although the filter itself
    // holds the graph uncounted.
    if (m_pGraph) {
        m_pGraph->AddRef();
    }
    return com::S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    IMediaEventSink* sink = nullptr;
    if (graph) {
        // The graph outlives the filter's membership: keep a plain pointer.
        if (com::SUCCEEDED(
                graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            // The query added a reference; giving it back at once leaves the sink uncounted, like
            // m_pGraph. A graph without a sink is accepted, and NotifyEvent then returns
            // E_NOTIMPL.
            sink->Release();
        } else {
            sink = nullptr;
        }
        m_Name = name ? name : L"";
    }
    m_pSink = sink;
    return com::S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* info) {
    if (info) {
        *info = nullptr;
    }
    return com::E_NOTIMPL;
}

HRESULT CBaseFilter::Register() {
    return com::S_FALSE;
}
HRESULT CBaseFilter::Unregister() {
    return com::S_FALSE;
}

HRESULT CBaseFilter::NotifyEvent(long eventCode, LONG_PTR param1, LONG_PTR param2) {
    // Loaded once, so the null test and the call use the same pointer even if JoinFilterGraph
    // changes m_pSink in between.
    IMediaEventSink* sink = m_pSink.load();
    if (!sink) {
        return com::E_NOTIMPL;
    }
    return sink->Notify(eventCode, param1, param2);
}

}  // namespace media
