#pragma once
// A media sample: a buffer with its data length, times, flags and an
// optional media type that marks a format change.
//
// A sample from an allocator goes back to it (ReleaseBuffer) when its last
// reference is released; a sample made without one deletes itself then.
// A sample is used by one thread at a time (the one that holds it).
//
// Threads: any thread, one at a time (whoever holds the sample).

#include <atomic>

#include "platform/media/FilterInterfaces.h"

namespace media {

class CMediaSample : public IMediaSample {
public:
    // allocator: the owner it returns to (not referenced), or null.
    CMediaSample(IMemAllocator* allocator, BYTE* buffer, long length);
    ~CMediaSample() override;
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT QueryInterface(REFIID riid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    long GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    long GetActualDataLength() override;
    HRESULT SetActualDataLength(long length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(std::int64_t* start, std::int64_t* end) override;
    HRESULT SetMediaTime(std::int64_t* start, std::int64_t* end) override;

    // For the allocator: points the sample at other memory.
    void SetPointer(BYTE* buffer, long length);
    // For the allocator: forgets times, flags and media type, before reuse.
    void ResetProperties();
    // For the allocator: the count the sample is handed out with.
    void SetRefCount(ULONG count) { m_cRef.store(count); }

private:
    IMemAllocator* m_pAllocator;
    std::atomic<ULONG> m_cRef{0};
    BYTE* m_pBuffer;
    long m_cbBuffer;
    long m_lActual;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    bool m_bStartValid = false;
    bool m_bEndValid = false;
    std::int64_t m_MediaStart = 0;
    std::int64_t m_MediaEnd = 0;
    bool m_bMediaTimeValid = false;
    bool m_bSyncPoint = false;
    bool m_bPreroll = false;
    bool m_bDiscontinuity = false;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;  // CreateMediaType copy, or null
};

}  // namespace media
