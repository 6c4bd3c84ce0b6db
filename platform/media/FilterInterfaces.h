#pragma once
// The interfaces of filters, pins, samples, allocators and clocks.
//
// Strings are wide (wchar_t); names fit in 128 characters with their end.
//
// Threads: declarations; a call runs on the main thread unless its comment
// names a streaming thread (the sample and flushing calls).

#include <cstdint>

#include "platform/com/Unknown.h"
#include "platform/media/MediaErrors.h"
#include "platform/media/MediaType.h"

namespace media {

using com::IUnknown;
using com::REFCLSID;
using com::REFIID;

using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LONG_PTR = std::intptr_t;

inline constexpr int MAX_FILTER_NAME = 128;
inline constexpr int MAX_PIN_NAME = 128;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct IFilterGraph;
struct IBaseFilter;
struct IPin;

inline constexpr IID IID_IPersist = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IMediaFilter = MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IBaseFilter = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IPin = MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumPins = MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumFilters = MakeGuid("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumMediaTypes = MakeGuid("{89C31040-846B-11CE-97D3-00AA0055595A}");
inline constexpr IID IID_IReferenceClock = MakeGuid("{56A86897-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaSample = MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemAllocator = MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemInputPin = MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEventSink = MakeGuid("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IQualityControl = MakeGuid("{56A868A5-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IQualProp = MakeGuid("{1BD0ECB0-F8E2-11CE-AAC6-0020AF0B99A3}");
inline constexpr IID IID_IAMovieSetup = MakeGuid("{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}");
inline constexpr IID IID_IAMStreamConfig = MakeGuid("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
// Ours: how a pin tells its category (capture, preview).
inline constexpr IID IID_IPinCategory = MakeGuid("{10FC515B-AE8A-4A8B-B167-8BCCCA855512}");

struct PIN_INFO {
    IBaseFilter* pFilter;  // a reference: the caller releases it
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;  // a reference (or null): the caller releases it
};

struct ALLOCATOR_PROPERTIES {
    long cBuffers;
    long cbBuffer;
    long cbAlign;
    long cbPrefix;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    long Proportion;  // 1000 = the right rate
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

struct IPersist : IUnknown {
    static constexpr const IID& uuid = IID_IPersist;
    virtual HRESULT GetClassID(com::CLSID* clsid) = 0;
};

// Time since an arbitrary start, in 100 ns units, never going back.
struct IReferenceClock : IUnknown {
    static constexpr const IID& uuid = IID_IReferenceClock;
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};

struct IMediaFilter : IPersist {
    static constexpr const IID& uuid = IID_IMediaFilter;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // tStart: the clock time at which stream time 0 falls.
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IEnumPins : IUnknown {
    static constexpr const IID& uuid = IID_IEnumPins;
    // Each fetched pin is a reference for the caller. S_FALSE when fewer
    // than count were left.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** out) = 0;
};

struct IEnumMediaTypes : IUnknown {
    static constexpr const IID& uuid = IID_IEnumMediaTypes;
    // Each fetched type comes from CreateMediaType; free it with
    // DeleteMediaType.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
};

struct IBaseFilter : IMediaFilter {
    static constexpr const IID& uuid = IID_IBaseFilter;
    virtual HRESULT EnumPins(IEnumPins** out) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** out) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph does not hold a reference of the filter's: the filter keeps
    // a plain pointer while it is in the graph. Null leaves the graph.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    // A CoTaskMemAlloc'd string, or E_NOTIMPL.
    virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};

struct IEnumFilters : IUnknown {
    static constexpr const IID& uuid = IID_IEnumFilters;
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** out) = 0;
};

struct IPin : IUnknown {
    static constexpr const IID& uuid = IID_IPin;
    // On an output pin: connect to receivePin, with mt if that is fully
    // specified, else with the first type both accept.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
    // On an input pin: the output pin connector asks to connect with mt.
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    // S_OK when the pin would take mt now, S_FALSE otherwise.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** out) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) = 0;
};

struct IMediaSample : IUnknown {
    static constexpr const IID& uuid = IID_IMediaSample;
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual long GetSize() = 0;
    // S_OK with both times, VFW_S_NO_STOP_TIME with the start only,
    // VFW_E_SAMPLE_TIME_NOT_SET without.
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Null start clears the times; null end sets the start only.
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual long GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(long length) = 0;
    // S_OK with a CreateMediaType copy of a type change this sample brings;
    // S_FALSE with null when it brings none.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
    // Marks the sample as the first of a new type; null clears the mark.
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(std::int64_t* start, std::int64_t* end) = 0;
    virtual HRESULT SetMediaTime(std::int64_t* start, std::int64_t* end) = 0;
};

inline constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHResult(0x00040270);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251);

// GetBuffer flags.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

struct IMemAllocator : IUnknown {
    static constexpr const IID& uuid = IID_IMemAllocator;
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Makes waiting and later GetBuffer calls fail; the memory goes when the
    // last sample comes back.
    virtual HRESULT Decommit() = 0;
    // Waits for a free sample (unless AM_GBF_NOWAIT). VFW_E_NOT_COMMITTED when
    // the allocator is (or becomes) decommitted.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              DWORD flags) = 0;
    // Called by a sample whose last reference goes.
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : IUnknown {
    static constexpr const IID& uuid = IID_IMemInputPin;
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // On the streaming thread. May block (a renderer waits until the sample
    // is due); returns early when the pin is stopped or flushed.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, long count, long* processed) = 0;
    // S_OK when Receive may block.
    virtual HRESULT ReceiveCanBlock() = 0;
};

// How filters report events to the graph (the filter graph implements it).
struct IMediaEventSink : IUnknown {
    static constexpr const IID& uuid = IID_IMediaEventSink;
    virtual HRESULT Notify(long eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IQualityControl : IUnknown {
    static constexpr const IID& uuid = IID_IQualityControl;
    virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

// A renderer's statistics. Counts since the last start of streaming.
struct IQualProp : IUnknown {
    static constexpr const IID& uuid = IID_IQualProp;
    virtual HRESULT get_FramesDroppedInRenderer(int* frames) = 0;
    virtual HRESULT get_FramesDrawn(int* frames) = 0;
    virtual HRESULT get_AvgFrameRate(int* rateTimes100) = 0;
    virtual HRESULT get_Jitter(int* ms) = 0;
    virtual HRESULT get_AvgSyncOffset(int* ms) = 0;
    virtual HRESULT get_DevSyncOffset(int* ms) = 0;
};

struct IAMovieSetup : IUnknown {
    static constexpr const IID& uuid = IID_IAMovieSetup;
    virtual HRESULT Register() = 0;
    virtual HRESULT Unregister() = 0;
};

struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    win::SIZE InputSize;
    win::SIZE MinCroppingSize;
    win::SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    win::SIZE MinOutputSize;
    win::SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    std::int64_t MinFrameInterval;
    std::int64_t MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};

// A capture pin's format: what it will deliver once connected.
struct IAMStreamConfig : IUnknown {
    static constexpr const IID& uuid = IID_IAMStreamConfig;
    // The type the pin offers first from now on (its first EnumMediaTypes
    // entry). VFW_E_INVALIDMEDIATYPE for a type it cannot deliver.
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* mt) = 0;
    // A CreateMediaType copy of the current format: DeleteMediaType it.
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;
    virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
    // scc: a VIDEO_STREAM_CONFIG_CAPS for video pins.
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* scc) = 0;
};

// Ours, standing in for the property set through which capture pins name
// their category: PIN_CATEGORY_CAPTURE or PIN_CATEGORY_PREVIEW.
struct IPinCategory : IUnknown {
    static constexpr const IID& uuid = IID_IPinCategory;
    virtual HRESULT GetCategory(GUID* category) = 0;
};

}  // namespace media
