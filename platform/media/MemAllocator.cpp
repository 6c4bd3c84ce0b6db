/*
 * Lends out a fixed set of samples and makes callers wait while all of them are out. The order is
 * SetProperties, Commit, GetBuffer, then Decommit; samples come home through
 * CMediaSample::Release, which calls ReleaseBuffer. One mutex guards the properties, lists and
 * flags, and m_Free wakes waiting callers. m_Samples owns the samples and m_FreeList points at
 * those at home, so equal sizes mean that nothing is lent. After a Decommit the memory stays until
 * that is so.
 */
#include "platform/media/internal/MemAllocator.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace media {

CMemAllocator::CMemAllocator() : CUnknown(nullptr) {}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::Create(IMemAllocator** out) {
    if (!out) {
        return com::E_POINTER;
    }
    auto* allocator = new (std::nothrow) CMemAllocator();
    if (!allocator) {
        *out = nullptr;
        return com::E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IMemAllocator*>(allocator), reinterpret_cast<void**>(out));
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == IID_IMemAllocator) {
        return GetInterface(static_cast<IMemAllocator*>(this), out);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) {
        return com::E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    // Samples can still be out after a Decommit. The sizes must not change then, because a new
    // Commit would go on using those samples with their old buffers.
    if (m_FreeList.size() != m_Samples.size()) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    const long align = request->cbAlign == 0 ? 1 : request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
    // and fails.
    if (align < 0 || (align & (align - 1)) != 0) {
        return VFW_E_BADALIGN;
    }
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) {
        return com::E_INVALIDARG;
    }
    m_Props = *request;
    m_Props.cbAlign = align;
    // Each buffer is rounded up to the alignment.
    const long unit = m_Props.cbBuffer + m_Props.cbPrefix;
    // With cbBuffer 1000, cbPrefix 10 and alignment 16, the unit of 1010 becomes 1024 and cbBuffer
    // grows to 1014, which the caller sees in actual.
    const long rounded = (unit + align - 1) / align * align;
    m_Props.cbBuffer = rounded - m_Props.cbPrefix;
    *actual = m_Props;
    return com::S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) {
        return com::E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    *props = m_Props;
    return com::S_OK;
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_bCommitted) {
        return com::S_OK;
    }
    if (m_Props.cBuffers <= 0 || m_Props.cbBuffer <= 0) {
        return VFW_E_SIZENOTSET;
    }
    // Committing again while samples are out cancels the postponed free, and the existing samples
    // stay in use.
    m_bDecommitPending = false;
    if (m_Samples.empty()) {
        // Memory from an earlier commit may still be here; else make it.
        const std::size_t bytes = static_cast<std::size_t>(m_Props.cbBuffer) +
                                  static_cast<std::size_t>(m_Props.cbPrefix) +
                                  static_cast<std::size_t>(m_Props.cbAlign);
        try {
            for (long i = 0; i < m_Props.cBuffers; ++i) {
                auto memory = std::make_unique<BYTE[]>(bytes);
                BYTE* base = memory.get();
                const auto address = reinterpret_cast<std::uintptr_t>(base + m_Props.cbPrefix);
                const std::uintptr_t align = static_cast<std::uintptr_t>(m_Props.cbAlign);
                // The address after the prefix is what gets aligned: with alignment 16 and a
                // remainder of 8, pad is 8. It is at most cbAlign - 1, which the extra cbAlign
                // bytes in the block cover.
                const std::size_t pad = (align - address % align) % align;
                auto sample = std::make_unique<CMediaSample>(this, base + m_Props.cbPrefix + pad,
                                                             m_Props.cbBuffer);
                m_FreeList.push_back(sample.get());
                m_Samples.push_back(std::move(sample));
                m_Memory.push_back(std::move(memory));
            }
        } catch (const std::bad_alloc&) {
            // A partly built pool is dropped whole, and m_bCommitted stays false.
            m_FreeList.clear();
            m_Samples.clear();
            m_Memory.clear();
            return com::E_OUTOFMEMORY;
        }
    }
    m_bCommitted = true;
    return com::S_OK;
}

HRESULT CMemAllocator::Decommit() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_bCommitted) {
        return com::S_OK;
    }
    m_bCommitted = false;
    m_bDecommitPending = true;
    FreeIfIdle();
    // The flag is already false, so every caller woken from GetBuffer leaves its loop and returns
    // VFW_E_NOT_COMMITTED.
    m_Free.notify_all();
    return com::S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                 DWORD flags) {
    if (!sample) {
        return com::E_POINTER;
    }
    *sample = nullptr;
    CMediaSample* granted = nullptr;
    {
        std::unique_lock<std::mutex> guard(m_Mutex);
        // The condition is tested again after each wake, since another caller may have taken the
        // sample first or the wake may be spurious.
        while (m_bCommitted && m_FreeList.empty()) {
            if (flags & AM_GBF_NOWAIT) {
                return VFW_E_TIMEOUT;
            }
            m_Free.wait(guard);
        }
        if (!m_bCommitted) {
            return VFW_E_NOT_COMMITTED;
        }
        granted = m_FreeList.back();
        m_FreeList.pop_back();
        // A sample in the free list has count zero; the caller gets the single reference.
        granted->SetRefCount(1);
    }
    // The sample keeps the allocator alive until it comes back.
    NonDelegatingAddRef();
    *sample = granted;
    return com::S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) {
        return com::E_POINTER;
    }
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        auto* ours = static_cast<CMediaSample*>(sample);
        // Clearing happens under the lock and before the sample is listed, so its next holder
        // finds no old times or format.
        ours->ResetProperties();
        m_FreeList.push_back(ours);
        FreeIfIdle();
        m_Free.notify_one();
    }
    // This may drop the last reference and destroy the allocator with its mutex, so the lock's
    // scope has to end first.
    NonDelegatingRelease();
    return com::S_OK;
}

// Call with m_Mutex held. While a sample is still out it does nothing, and the ReleaseBuffer that
// brings the last one home finishes the job.
void CMemAllocator::FreeIfIdle() {
    if (m_bDecommitPending && m_FreeList.size() == m_Samples.size()) {
        m_FreeList.clear();
        m_Samples.clear();
        m_Memory.clear();
        m_bDecommitPending = false;
    }
}

}  // namespace media
