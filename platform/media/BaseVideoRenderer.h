#pragma once
// A renderer of video, with the statistics of IQualProp and the quality
// messages of IQualityControl. Nothing is dropped: every sample that comes
// while running is rendered.
//
// Threads: the counters are written by the streaming thread and read by any
// thread (m_StatsMutex).

#include <cstdint>
#include <mutex>

#include "platform/media/BaseRenderer.h"

namespace media {

class CBaseVideoRenderer : public CBaseRenderer, public IQualProp, public IQualityControl {
public:
    CBaseVideoRenderer(REFCLSID clsid, const wchar_t* name, IUnknown* outer, HRESULT* phr);
    ~CBaseVideoRenderer() override;

    DECLARE_DELEGATING_IUNKNOWN
    // IQualProp, IQualityControl and the base's.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

    HRESULT get_FramesDroppedInRenderer(int* frames) override;
    HRESULT get_FramesDrawn(int* frames) override;
    HRESULT get_AvgFrameRate(int* rateTimes100) override;
    HRESULT get_Jitter(int* ms) override;
    HRESULT get_AvgSyncOffset(int* ms) override;
    HRESULT get_DevSyncOffset(int* ms) override;

    // Passed to the sink if one is set; S_OK otherwise.
    HRESULT Notify(IBaseFilter* self, Quality q) override;
    HRESULT SetSink(IQualityControl* sink) override;

    void OnRenderEnd(IMediaSample* sample) override;
    void OnStartStreaming() override;

private:
    std::mutex m_StatsMutex;
    int m_cFramesDrawn = 0;                     // guarded by m_StatsMutex
    std::int64_t m_StreamingBegan = 0;          // steady ns; guarded by m_StatsMutex
    std::int64_t m_LastFrame = 0;               // steady ns; guarded by m_StatsMutex
    IQualityControl* m_pQualitySink = nullptr;  // not referenced; guarded by m_StatsMutex
};

}  // namespace media
