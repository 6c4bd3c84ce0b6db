#pragma once
// The interfaces of the filter graph and the capture graph builder.
//
// Threads: declarations only; the graph and the builder are used on the
// main thread, except the event queue (IMediaEvent), which filters fill
// from any thread.

#include "platform/media/FilterInterfaces.h"

namespace media {

inline constexpr IID IID_IFilterGraph = MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IGraphBuilder = MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaControl = MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEvent = MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEventEx = MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_ICaptureGraphBuilder2 = MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");

using OAFilterState = long;  // a FILTER_STATE value
using OAHWND = LONG_PTR;     // a window handle as the graph's interfaces pass it
inline constexpr long INFINITE_WAIT = -1;

struct IFilterGraph : IUnknown {
    static constexpr const IID& uuid = IID_IFilterGraph;
    // The graph takes a reference to the filter and tells it with
    // JoinFilterGraph. A name already in use gets a number appended
    // (VFW_S_DUPLICATE_NAME); a null name gets one made up.
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    // Disconnects the filter's pins, tells it to leave, drops the reference.
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    // A snapshot of the filters, in the order they were added.
    virtual HRESULT EnumFilters(IEnumFilters** out) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // out.Connect(in, mt), both pins' filters in this graph and stopped.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    // Disconnects this side only.
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    static constexpr const IID& uuid = IID_IGraphBuilder;
    // Direct connection only: no filters are added to make it.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT Abort() = 0;
};

struct IMediaControl : IUnknown {
    static constexpr const IID& uuid = IID_IMediaControl;
    // S_FALSE when some filter has not finished changing state.
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(long msTimeout, OAFilterState* state) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IUnknown {
    static constexpr const IID& uuid = IID_IMediaEvent;
    // The oldest recorded event; waits up to msTimeout (INFINITE_WAIT: for
    // ever) and gives E_ABORT when none came.
    virtual HRESULT GetEvent(long* eventCode, LONG_PTR* param1, LONG_PTR* param2,
                             long msTimeout) = 0;
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT.
    virtual HRESULT WaitForCompletion(long msTimeout, long* eventCode) = 0;
    virtual HRESULT CancelDefaultHandling(long eventCode) = 0;
    virtual HRESULT RestoreDefaultHandling(long eventCode) = 0;
    virtual HRESULT FreeEventParams(long eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
    static constexpr const IID& uuid = IID_IMediaEventEx;
    // From now on, each event that comes posts `message` to the window
    // (wParam 0, lParam instanceData), from whatever thread reports it;
    // the window then takes the events with GetEvent (timeout 0) until
    // E_ABORT. Events already waiting post one message at once. A null
    // window stops the messages.
    virtual HRESULT SetNotifyWindow(OAHWND window, long message, LONG_PTR instanceData) = 0;
    // AM_MEDIAEVENT_NONOTIFY (1) stops the messages, 0 restores them.
    virtual HRESULT SetNotifyFlags(long flags) = 0;
    virtual HRESULT GetNotifyFlags(long* flags) = 0;
};

inline constexpr long AM_MEDIAEVENT_NONOTIFY = 0x01;

struct ICaptureGraphBuilder2 : IUnknown {
    static constexpr const IID& uuid = IID_ICaptureGraphBuilder2;
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    // Looks for iid on the filter, then on its pins of the category (any
    // category when null) and the type (any when null).
    virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                  REFIID iid, void** out) = 0;
    // Connects the source's stream of the category to the sink, through a
    // format converter when needed. source is a filter or an output pin.
    virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                 IBaseFilter* intermediate, IBaseFilter* sink) = 0;
    // The index-th pin (0 first) of the direction, category and type; with
    // unconnected only pins that are not connected.
    virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category,
                            const GUID* type, BOOL unconnected, int index, IPin** pin) = 0;
};

}  // namespace media
