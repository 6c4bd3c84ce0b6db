/*
 * Takes samples from an upstream pin and decides, from the filter's state and two stream flags,
 * whether each may be used. Receive and EndOfStream both pass through CheckStreaming, which reads
 * the flags that BeginFlush, EndFlush, EndOfStream and Inactive change. The allocator is agreed
 * while connecting, through GetAllocator and NotifyAllocator; Inactive only decommits it, while
 * BreakConnect also lets it go.
 */
#include "platform/media/BaseInputPin.h"

#include "platform/media/BaseFilter.h"
#include "platform/media/internal/MemAllocator.h"

namespace media {

CBaseInputPin::CBaseInputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName)
    : CBasePin(filter, lock, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin*>(this), out);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, out);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) {
        return com::E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Made on first demand and then kept, so later calls hand out the same allocator until
    // NotifyAllocator replaces it or BreakConnect drops it.
    if (!m_pAllocator) {
        const HRESULT hr = CMemAllocator::Create(m_pAllocator.Put());
        if (com::FAILED(hr)) {
            *allocator = nullptr;
            return hr;
        }
    }
    return m_pAllocator.CopyTo(allocator);
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) {
        return com::E_POINTER;
    }
    CAutoLock lock(m_pLock);
    m_pAllocator = allocator;
    m_bReadOnly = readOnly != 0;
    return com::S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return com::E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming() {
    // The order sets which answer wins: a flush that follows end of stream gives S_FALSE, not
    // VFW_E_SAMPLE_REJECTED_EOS.
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing) {
        return com::S_FALSE;
    }
    if (m_bAtEndOfStream) {
        return VFW_E_SAMPLE_REJECTED_EOS;
    }
    return com::S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) {
        return com::E_POINTER;
    }
    HRESULT hr = CheckStreaming();
    // Compare with S_OK here, not with FAILED: S_FALSE from a flush is a success code, yet the
    // sample must not be used.
    if (hr != com::S_OK) {
        return hr;
    }
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == com::S_OK && changed) {
        // The copy lets the sample's block be freed at once, before the early returns below. The
        // filter lock is taken only for a type change, so ordinary samples pass without it.
        const CMediaType type(*changed);
        DeleteMediaType(changed);
        CAutoLock lock(m_pLock);
        hr = CheckMediaType(&type);
        if (hr != com::S_OK) {
            return VFW_E_INVALIDMEDIATYPE;
        }
        hr = SetMediaType(&type);
        if (com::FAILED(hr)) {
            return hr;
        }
    }
    return com::S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) {
        return com::E_POINTER;
    }
    *processed = 0;
    HRESULT hr = com::S_OK;
    // Only accepted samples are counted: if the third of five meets a flush, *processed is 2 and
    // the result is S_FALSE. A count of 0 gives S_OK.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != com::S_OK) {
            break;
        }
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    return com::S_OK;
}

HRESULT CBaseInputPin::BeginFlush() {
    m_bFlushing = true;
    return com::S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    m_bFlushing = false;
    // A flush discards the old stream, its end included, so samples are accepted again afterwards.
    m_bAtEndOfStream = false;
    return com::S_OK;
}

HRESULT CBaseInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    // Only the first call sets the flag; a second one gets VFW_E_SAMPLE_REJECTED_EOS from
    // CheckStreaming.
    if (hr == com::S_OK) {
        m_bAtEndOfStream = true;
    }
    return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator.Reset();
    }
    return com::S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    // Both flags are cleared so that nothing left from this run rejects samples in the next one.
    m_bAtEndOfStream = false;
    m_bFlushing = false;
    if (m_pAllocator) {
        m_pAllocator->Decommit();
    }
    return com::S_OK;
}

}  // namespace media
