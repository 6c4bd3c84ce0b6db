#pragma once
// An allocator of fixed-size buffers: cBuffers samples of cbBuffer bytes
// (after cbPrefix bytes, aligned to cbAlign), made at Commit.
//
// Threads: any. m_Mutex guards every member; GetBuffer waits on m_Free for a
// sample to come back or for Decommit. A handed-out sample holds a reference
// to the allocator, so the allocator outlives its samples.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/MediaSample.h"
#include "platform/media/Unknown.h"

namespace media {

inline constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022E);

class CMemAllocator final : public CUnknown, public IMemAllocator {
public:
    CMemAllocator();
    ~CMemAllocator() override;

    // A new allocator with one reference for the caller.
    static HRESULT Create(IMemAllocator** out);

    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                      DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

private:
    // Frees the buffers once every sample is back and the allocator is
    // decommitted. Called with m_Mutex held.
    void FreeIfIdle();

    std::mutex m_Mutex;
    std::condition_variable m_Free;
    ALLOCATOR_PROPERTIES m_Props{0, 0, 1, 0};
    bool m_bCommitted = false;
    bool m_bDecommitPending = false;
    std::vector<std::unique_ptr<CMediaSample>> m_Samples;  // all samples it made
    std::vector<CMediaSample*> m_FreeList;                 // those not handed out
    std::vector<std::unique_ptr<BYTE[]>> m_Memory;         // one block per sample
};

}  // namespace media
