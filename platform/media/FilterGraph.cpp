// The filter graph: IGraphBuilder, IMediaControl, IMediaEvent and the event
// sink of its filters, on one object.
//
// Ownership: the graph holds one reference to each filter and its clock.
// Filters hold no reference to the graph. The final release stops the
// graph, disconnects every pin, tells each filter to leave and releases it,
// so that streaming has ended before any filter goes.
//
// Threads and locks: m_Lock (the graph lock) guards the filter list and the
// state; it is taken by the graph's callers (one thread at a time in
// practice) and is held while filters change state (graph lock before filter
// locks). Events come from any thread (streaming threads included) into
// m_EventMutex, a leaf lock; the notification message for the window that
// asked for one (IMediaEventEx::SetNotifyWindow) is posted after it is
// released, from the thread that reported the event.

#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/Ref.h"
#include "platform/media/CritSec.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/Unknown.h"
#include "platform/media/internal/Enumerators.h"
#include "platform/media/internal/SystemClock.h"
#include "platform/win/MessageLoop.h"

namespace media {
namespace {

using com::Ref;

// How far ahead of now the stream time 0 is put when the graph runs, so
// that every filter is running by then.
constexpr REFERENCE_TIME kRunLead = UNITS / 100;

// One reported event. The two parameters are kept as the filter gave them and are not interpreted
// here.
struct Event {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// These codes end WaitForCompletion. Other codes are only queued for GetEvent.
bool IsCompletion(long code) {
    return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

// Disconnects both ends of every connected pin of the filter.
void DisconnectAll(IBaseFilter* filter) {
    Ref<IEnumPins> pins;
    if (com::FAILED(filter->EnumPins(pins.Put()))) {
        return;
    }
    Ref<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == com::S_OK) {
        Ref<IPin> other;
        // Connection state is kept at each end, so both pins are told. The reference in other
        // keeps the peer alive across the two calls, even if the first makes a pin drop its own
        // reference.
        if (com::SUCCEEDED(pin->ConnectedTo(other.Put())) && other) {
            other->Disconnect();
            pin->Disconnect();
        }
    }
}

// The usual flow is AddFilter, then ConnectDirect while stopped, Run, GetEvent or
// WaitForCompletion, and Stop. A completion event does not change the graph's state: the caller
// still has to call Stop, which also clears the recorded completion before the next run.
class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink {
public:
    // The clock is made once and shared by the filters, so they all measure stream time against
    // the same source. Run copes with a null clock.
    CFilterGraph() : CUnknown(nullptr) { CSystemClock::Create(m_Clock.Put()); }

    ~CFilterGraph() override {
        Stop();
        CAutoLock lock(&m_Lock);
        // All filters are disconnected before any is released, because DisconnectAll also calls
        // into pins of the neighbouring filters. Merging this loop with the next could reach a
        // filter that has already left.
        for (Entry& e : m_Filters) {
            DisconnectAll(e.filter.Get());
        }
        for (Entry& e : m_Filters) {
            // Filters keep a plain pointer to the graph, so it must be cleared here or it would
            // dangle once the graph is gone.
            e.filter->JoinFilterGraph(nullptr, nullptr);
            e.filter->SetSyncSource(nullptr);
        }
        m_Filters.clear();
    }

    DECLARE_DELEGATING_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override {
        // Each interface is a separate base with its own vtable, so the cast chooses the pointer
        // that the caller will use through void**. Returning plain this would give the wrong table
        // for some of them.
        if (riid == IID_IGraphBuilder || riid == IID_IFilterGraph) {
            return GetInterface(static_cast<IGraphBuilder*>(this), out);
        }
        if (riid == IID_IMediaControl) {
            return GetInterface(static_cast<IMediaControl*>(this), out);
        }
        // IMediaEventEx serves both identifiers, since it extends IMediaEvent.
        if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
            return GetInterface(static_cast<IMediaEventEx*>(this), out);
        }
        if (riid == IID_IMediaEventSink) {
            return GetInterface(static_cast<IMediaEventSink*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }

    // ---- IFilterGraph ----

    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) {
            return com::E_POINTER;
        }
        CAutoLock lock(&m_Lock);
        // A filter may be in the list only once, since the walks and Find identify it by its
        // pointer.
        if (Find(filter) != m_Filters.end()) {
            return com::E_INVALIDARG;
        }
        std::wstring unique = name && *name ? name : L"Filter";
        HRESULT result = com::S_OK;
        // Tries numbered names until one is free. With "Video" and "Video 0001" present, adding
        // "Video" finds both taken at n = 1 and n = 2, and settles on "Video 0002". A null or
        // empty name starts from "Filter". The filter is still added, and the success code tells
        // the caller that the name differs.
        for (int n = 1; FindByName(unique) != m_Filters.end(); ++n) {
            wchar_t suffix[16];
            std::swprintf(suffix, 16, L" %04d", n);
            unique = (name && *name ? std::wstring(name) : std::wstring(L"Filter")) + suffix;
            result = VFW_S_DUPLICATE_NAME;
        }
        // Joining comes before the list is changed, so a filter that refuses leaves the graph as
        // it was. The filter learns the final, unique name.
        const HRESULT hr =
            filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
        if (com::FAILED(hr)) {
            return hr;
        }
        filter->SetSyncSource(m_Clock.Get());
        m_Filters.push_back({Ref<IBaseFilter>(filter), unique});
        return result;
    }

    // Null is answered as not found, since AddFilter lets no null into the list.
    HRESULT RemoveFilter(IBaseFilter* filter) override {
        CAutoLock lock(&m_Lock);
        auto it = Find(filter);
        if (it == m_Filters.end()) {
            return VFW_E_NOT_FOUND;
        }
        // Erasing the entry drops the graph's reference, which may be the last one. This copy
        // keeps the filter alive for the calls below, and it is needed because erase invalidates
        // the iterator.
        const Ref<IBaseFilter> keep = it->filter;
        m_Filters.erase(it);
        // Stop comes before disconnecting so that the filter is told to end streaming while its
        // connections still exist.
        keep->Stop();
        DisconnectAll(keep.Get());
        keep->JoinFilterGraph(nullptr, nullptr);
        keep->SetSyncSource(nullptr);
        return com::S_OK;
    }

    // The list is copied under the lock, so filters can be added or removed while the caller walks
    // the enumerator.
    HRESULT EnumFilters(IEnumFilters** out) override {
        CAutoLock lock(&m_Lock);
        std::vector<Ref<IBaseFilter>> filters;
        for (const Entry& e : m_Filters) {
            filters.push_back(e.filter);
        }
        return CEnumFilters::Create(std::move(filters), out);
    }

    // The match is exact, case included, and is made against the stored name: a filter renamed by
    // AddFilter is found only with its suffix.
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        if (!name || !filter) {
            return com::E_POINTER;
        }
        CAutoLock lock(&m_Lock);
        auto it = FindByName(name);
        if (it == m_Filters.end()) {
            *filter = nullptr;
            return VFW_E_NOT_FOUND;
        }
        return it->filter.CopyTo(filter);
    }

    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
        if (!out || !in) {
            return com::E_POINTER;
        }
        CAutoLock lock(&m_Lock);
        // A paused graph refuses too, since its filters may already be streaming.
        if (m_State != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        return out->Connect(in, mt);
    }

    // Not supported: to change a connection, disconnect both pins and connect them again.
    HRESULT Reconnect(IPin*) override { return com::E_NOTIMPL; }

    // Only the given pin is disconnected. The pin at the other end needs its own call.
    HRESULT Disconnect(IPin* pin) override {
        if (!pin) {
            return com::E_POINTER;
        }
        return pin->Disconnect();
    }

    // Gives the graph's clock again to the filters present now. Filters added later get it from
    // AddFilter.
    HRESULT SetDefaultSyncSource() override {
        CAutoLock lock(&m_Lock);
        for (Entry& e : m_Filters) {
            e.filter->SetSyncSource(m_Clock.Get());
        }
        return com::S_OK;
    }

    // ---- IGraphBuilder ----

    HRESULT Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }
    // No filters are looked up or inserted automatically: the caller adds and connects each one.
    HRESULT Render(IPin*) override { return com::E_NOTIMPL; }
    // Succeeds without effect, as no rendering search exists to interrupt.
    HRESULT Abort() override { return com::S_OK; }

    // ---- IMediaControl ----

    HRESULT Run() override {
        CAutoLock lock(&m_Lock);
        if (m_State == State_Running) {
            return com::S_OK;
        }
        if (m_State == State_Stopped) {
            // A stopped graph goes through pause first, renderers before sources, so that
            // receivers are ready when data starts to flow. S_FALSE, meaning a filter is still
            // completing the change, does not hold up the run.
            const HRESULT hr = ForEachDownstreamFirst([](IBaseFilter* f) { return f->Pause(); });
            if (com::FAILED(hr)) {
                // Some filters may have paused before the failure, so all are stopped to leave the
                // graph in one state.
                StopFilters();
                return hr;
            }
        }
        REFERENCE_TIME now = 0;
        if (m_Clock) {
            m_Clock->GetTime(&now);
        }
        // Every filter gets the same start time, so their stream times agree. With a clock reading
        // of 5,000,000 and a lead of 100,000 units (10 ms), stream time 0 falls at 5,100,000.
        // Without a clock, now stays 0.
        const REFERENCE_TIME tStart = now + kRunLead;
        const HRESULT hr =
            ForEachDownstreamFirst([tStart](IBaseFilter* f) { return f->Run(tStart); });
        if (com::FAILED(hr)) {
            StopFilters();
            return hr;
        }
        m_State = State_Running;
        return hr;
    }

    // Filters are asked whatever the current state, so this serves both a stopped and a running
    // graph. S_FALSE counts as success and is passed on to the caller.
    HRESULT Pause() override {
        CAutoLock lock(&m_Lock);
        const HRESULT hr = ForEachDownstreamFirst([](IBaseFilter* f) { return f->Pause(); });
        if (com::SUCCEEDED(hr)) {
            m_State = State_Paused;
        }
        return hr;
    }

    HRESULT Stop() override {
        CAutoLock lock(&m_Lock);
        return StopFilters();
    }

    // Reports the state that the graph last recorded and does not ask the filters, so the timeout
    // is unused and the call does not wait for a change to complete.
    HRESULT GetState(long, OAFilterState* state) override {
        if (!state) {
            return com::E_POINTER;
        }
        CAutoLock lock(&m_Lock);
        *state = m_State;
        return com::S_OK;
    }

    // Stops at once, without first cueing the filters.
    HRESULT StopWhenReady() override { return Stop(); }

    // ---- IMediaEvent ----

    HRESULT GetEvent(long* eventCode, LONG_PTR* param1, LONG_PTR* param2, long msTimeout) override {
        if (!eventCode || !param1 || !param2) {
            return com::E_POINTER;
        }
        std::unique_lock<std::mutex> guard(m_EventMutex);
        auto ready = [this] { return !m_Events.empty(); };
        // A negative timeout waits without limit, and zero only polls. On a timeout the outputs
        // are left untouched.
        if (msTimeout < 0) {
            m_EventCond.wait(guard, ready);
        } else if (!m_EventCond.wait_for(guard, std::chrono::milliseconds(msTimeout), ready)) {
            return com::E_ABORT;
        }
        // The event is removed under the lock, so two callers never get the same one. Taking it
        // does not affect what WaitForCompletion sees.
        const Event e = m_Events.front();
        m_Events.pop_front();
        *eventCode = e.code;
        *param1 = e.param1;
        *param2 = e.param2;
        return com::S_OK;
    }

    // Reads the recorded completion and leaves the queue alone, so the same event can still be
    // fetched with GetEvent. The record is not consumed: further calls return at once until the
    // graph is stopped.
    HRESULT WaitForCompletion(long msTimeout, long* eventCode) override {
        if (!eventCode) {
            return com::E_POINTER;
        }
        std::unique_lock<std::mutex> guard(m_EventMutex);
        auto done = [this] { return m_Completion != 0; };
        if (msTimeout < 0) {
            m_EventCond.wait(guard, done);
        } else if (!m_EventCond.wait_for(guard, std::chrono::milliseconds(msTimeout), done)) {
            *eventCode = 0;
            return com::E_ABORT;
        }
        *eventCode = m_Completion;
        return com::S_OK;
    }

    // Events are queued just as they arrive, with no default handling to switch, so these calls
    // accept any code.
    HRESULT CancelDefaultHandling(long) override { return com::S_OK; }
    HRESULT RestoreDefaultHandling(long) override { return com::S_OK; }
    HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return com::S_OK; }

    // ---- IMediaEventEx ----

    HRESULT SetNotifyWindow(OAHWND window, long message, LONG_PTR instanceData) override {
        // Events may have been queued before a window was set. One message is posted for all of
        // them, so the receiver should call GetEvent until it times out. A null window turns
        // notification off.
        bool waiting = false;
        {
            std::lock_guard<std::mutex> guard(m_EventMutex);
            m_NotifyWindow = reinterpret_cast<win::HWND>(window);
            m_NotifyMessage = static_cast<win::UINT>(message);
            m_NotifyData = instanceData;
            // Only noted here, because PostNotification takes the same non-recursive mutex.
            waiting = !m_Events.empty();
        }
        if (waiting) {
            PostNotification();
        }
        return com::S_OK;
    }

    HRESULT SetNotifyFlags(long flags) override {
        // An unknown bit rejects the whole value and keeps the old flags.
        if ((flags & ~AM_MEDIAEVENT_NONOTIFY) != 0) {
            return com::E_INVALIDARG;
        }
        std::lock_guard<std::mutex> guard(m_EventMutex);
        // The flag suppresses only the message: events still queue. Clearing it posts nothing by
        // itself, and the next Notify does.
        m_NotifyFlags = flags;
        return com::S_OK;
    }

    HRESULT GetNotifyFlags(long* flags) override {
        if (!flags) {
            return com::E_POINTER;
        }
        std::lock_guard<std::mutex> guard(m_EventMutex);
        *flags = m_NotifyFlags;
        return com::S_OK;
    }

    // ---- IMediaEventSink: any thread ----

    HRESULT Notify(long eventCode, LONG_PTR param1, LONG_PTR param2) override {
        {
            // The graph lock is not taken here. Stop holds it while filters stop, and a filter
            // waiting for its streaming thread would deadlock if that thread were blocked on it.
            std::lock_guard<std::mutex> guard(m_EventMutex);
            m_Events.push_back({eventCode, param1, param2});
            // The first completion wins: an EC_ERRORABORT followed by EC_COMPLETE is still
            // reported as EC_ERRORABORT.
            if (IsCompletion(eventCode) && m_Completion == 0) {
                m_Completion = eventCode;
            }
        }
        // GetEvent and WaitForCompletion share the condition but wait for different things. Waking
        // a single thread could pick one that goes back to sleep while the right one stays
        // blocked.
        m_EventCond.notify_all();
        PostNotification();
        return com::S_OK;
    }

private:
    // A filter in the graph, with its name as made unique by AddFilter.
    struct Entry {
        Ref<IBaseFilter> filter;
        std::wstring name;
    };

    // Posts the notification message, outside the event lock (the queue's
    // own lock is taken there). A window that has gone drops the message.
    void PostNotification() {
        win::HWND window = nullptr;
        win::UINT message = 0;
        LONG_PTR data = 0;
        {
            std::lock_guard<std::mutex> guard(m_EventMutex);
            if (m_NotifyWindow == nullptr || (m_NotifyFlags & AM_MEDIAEVENT_NONOTIFY) != 0) {
                return;
            }
            window = m_NotifyWindow;
            message = m_NotifyMessage;
            data = m_NotifyData;
        }
        // The message carries only the caller's instance data, so the window has to fetch the
        // event itself with GetEvent.
        win::PostMessage(window, message, 0, static_cast<win::LPARAM>(data));
    }

    // Compares interface pointers without calling the filter. The caller holds m_Lock, and the
    // iterator is good only until the list changes.
    std::vector<Entry>::iterator Find(IBaseFilter* filter) {
        for (auto it = m_Filters.begin(); it != m_Filters.end(); ++it) {
            if (it->filter.Get() == filter) {
                return it;
            }
        }
        return m_Filters.end();
    }

    std::vector<Entry>::iterator FindByName(const std::wstring& name) {
        for (auto it = m_Filters.begin(); it != m_Filters.end(); ++it) {
            if (it->name == name) {
                return it;
            }
        }
        return m_Filters.end();
    }

    // The filters that the output pins of f feed.
    std::vector<IBaseFilter*> Downstream(IBaseFilter* f) {
        std::vector<IBaseFilter*> result;
        Ref<IEnumPins> pins;
        if (com::FAILED(f->EnumPins(pins.Put()))) {
            return result;
        }
        Ref<IPin> pin;
        while (pins->Next(1, pin.Put(), nullptr) == com::S_OK) {
            PIN_DIRECTION dir;
            Ref<IPin> other;
            // Input pins and unconnected output pins lead nowhere downstream.
            if (com::FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT ||
                com::FAILED(pin->ConnectedTo(other.Put()))) {
                continue;
            }
            PIN_INFO info{};
            if (com::SUCCEEDED(other->QueryPinInfo(&info)) && info.pFilter) {
                // A filter fed by two pins of f appears twice here. The walk that uses the list
                // drops the repeat.
                result.push_back(info.pFilter);
                info.pFilter->Release();  // the graph holds it
            }
        }
        return result;
    }

    // Runs op on every filter, each after all the filters downstream of it
    // (renderers first, sources last). The first failure ends the walk;
    // S_FALSE from any filter makes the result S_FALSE.
    HRESULT ForEachDownstreamFirst(const std::function<HRESULT(IBaseFilter*)>& op) {
        std::vector<IBaseFilter*> order;
        std::vector<IBaseFilter*> visiting;
        std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
            // This test comes before any call on f: a connected filter outside the graph is not
            // kept alive by it, so only its address may be compared.
            if (Find(f) == m_Filters.end()) {
                return;  // not in this graph
            }
            for (IBaseFilter* seen : order) {
                if (seen == f) {
                    return;
                }
            }
            // With A feeding B and B feeding A, visiting A opens B, which meets A again and
            // returns. B is listed, then A, and the recursion ends.
            for (IBaseFilter* open : visiting) {
                if (open == f) {
                    return;  // a loop: leave it to the outer visit
                }
            }
            visiting.push_back(f);
            for (IBaseFilter* d : Downstream(f)) {
                visit(d);
            }
            visiting.pop_back();
            order.push_back(f);
        };
        for (Entry& e : m_Filters) {
            visit(e.filter.Get());
        }
        HRESULT result = com::S_OK;
        // The order is complete before the first op runs, so a change of state cannot disturb the
        // walk.
        for (IBaseFilter* f : order) {
            const HRESULT hr = op(f);
            if (com::FAILED(hr)) {
                return hr;
            }
            if (hr != com::S_OK) {
                result = com::S_FALSE;
            }
        }
        return result;
    }

    // Called with m_Lock held. Returns the first failure, if any, but the graph counts as stopped
    // either way.
    HRESULT StopFilters() {
        HRESULT result = com::S_OK;
        // Every filter is stopped even when one fails.
        ForEachDownstreamFirst([&result](IBaseFilter* f) {
            const HRESULT hr = f->Stop();
            if (com::FAILED(hr) && com::SUCCEEDED(result)) {
                result = hr;
            }
            // A failure returned here would end the walk and leave the filters further upstream
            // running, so it is kept in result instead.
            return com::S_OK;
        });
        m_State = State_Stopped;
        {
            std::lock_guard<std::mutex> guard(m_EventMutex);
            // Without this, WaitForCompletion in the next run would return at once with the
            // completion of the last one.
            m_Completion = 0;
        }
        return result;
    }

    // Taken before m_EventMutex where both are needed, as in StopFilters, and never the other way
    // round.
    CCritSec m_Lock;
    std::vector<Entry> m_Filters;  // in the order they were added
    Ref<IReferenceClock> m_Clock;
    // The graph's own record, guarded by m_Lock. It is set once the filters have been told.
    FILTER_STATE m_State = State_Stopped;

    std::mutex m_EventMutex;
    // Signalled for each new event, and shared by GetEvent and WaitForCompletion.
    std::condition_variable m_EventCond;
    std::deque<Event> m_Events;  // guarded by m_EventMutex
    // The first completion code since the last stop, or 0 for none.
    long m_Completion = 0;       // guarded by m_EventMutex
    // The window told of events (SetNotifyWindow); guarded by m_EventMutex.
    win::HWND m_NotifyWindow = nullptr;
    win::UINT m_NotifyMessage = 0;
    LONG_PTR m_NotifyData = 0;
    long m_NotifyFlags = 0;
};

}  // namespace

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    if (outer) {
        return com::CLASS_E_NOAGGREGATION;
    }
    return QueryNewObject(new (std::nothrow) CFilterGraph(), riid, out);
}

}  // namespace media
