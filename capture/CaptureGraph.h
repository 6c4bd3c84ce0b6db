#pragma once
// The capture graph: the first (or the chosen) video input device, asked for
// a picture size and format, connected to the grabber renderer, running.
//
// Threads: every operation runs on the main thread, with COM initialised
// on it. Once running, the device's streaming thread fills m_frame under
// its lock; nothing else of this object is touched there.
//
// Ownership: the interface references are released in the reverse order of
// the fields; the filter graph's final release stops the streaming before
// its filters go, and the renderer (which owns the pixels) goes last. After
// that m_frame's pointers are stale; nobody reads them then.

#include <cstdint>

#include "capture/FrameStore.h"
#include "platform/com/Ref.h"
#include "platform/media/GraphInterfaces.h"

namespace velunor {

class CCaptureGraph {
public:
    CCaptureGraph();
    virtual ~CCaptureGraph();
    CCaptureGraph(const CCaptureGraph&) = delete;
    CCaptureGraph& operator=(const CCaptureGraph&) = delete;

    // Builds and runs the graph; true when that succeeded (S_FALSE counts).
    // deviceIndex 1 is the first device. What BuildGraph gave is kept in
    // m_hrStart.
    bool Start(std::int32_t width, std::int32_t height, std::int32_t formatCode,
               std::int32_t deviceIndex);

    // The steps of Start, in the order it takes them.
    com::HRESULT BuildGraph(std::int32_t width, std::int32_t height, std::int32_t formatCode,
                            std::int32_t deviceIndex);
    com::HRESULT BuildCaptureChain(std::int32_t width, std::int32_t height, std::int32_t formatCode,
                                   std::int32_t deviceIndex);
    com::HRESULT FindCaptureDevice(std::int32_t deviceIndex);
    bool SetCaptureFormat(std::int32_t width, std::int32_t height, std::int32_t formatCode);
    // The filter's first pin of the direction, as a reference for the
    // caller, or null.
    media::IPin* GetPin(media::IBaseFilter* pFilter, media::PIN_DIRECTION dir);

    com::Ref<media::IBaseFilter> m_pRenderer;
    com::Ref<media::IBaseFilter> m_pCapture;
    com::Ref<media::ICaptureGraphBuilder2> m_pBuilder;
    com::Ref<media::IGraphBuilder> m_pGraph;
    com::Ref<media::IMediaControl> m_pControl;
    com::Ref<media::IMediaEvent> m_pEvent;
    FrameStore m_frame;
    com::HRESULT m_hrStart = com::S_OK;  // the last Start's result
};

}  // namespace velunor
