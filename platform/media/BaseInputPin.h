#pragma once
// An input pin that takes samples through IMemInputPin.
//
// Threads: Receive, EndOfStream, BeginFlush and EndFlush come from the
// upstream filter's streaming thread; the rest from the main thread.
// m_bFlushing and m_bAtEndOfStream are atomic; the allocator is set while
// the filter is stopped. A sample carrying a new media type is checked with
// CheckMediaType and, when accepted, set with SetMediaType (under the filter
// lock) before Receive returns S_OK for it.

#include <atomic>

#include "platform/media/BasePin.h"

namespace media {

inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHResult(0x8004022C);

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName);
    ~CBaseInputPin() override;

    DECLARE_DELEGATING_IUNKNOWN
    // IMemInputPin, and the base's.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // IMemInputPin. GetAllocator makes a CMemAllocator when there is none.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    // E_NOTIMPL: no requirements.
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // CheckStreaming, then the media-type change if the sample brings one.
    // S_OK when the sample may be used.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // S_OK while samples may come: VFW_E_WRONG_STATE when stopped, S_FALSE
    // while flushing, VFW_E_SAMPLE_REJECTED_EOS after end of stream.
    HRESULT CheckStreaming();
    bool IsFlushing() const { return m_bFlushing; }
    bool IsReadOnly() const { return m_bReadOnly; }

protected:
    com::Ref<IMemAllocator> m_pAllocator;
    bool m_bReadOnly = false;
    std::atomic<bool> m_bFlushing{false};
    std::atomic<bool> m_bAtEndOfStream{false};
};

}  // namespace media
