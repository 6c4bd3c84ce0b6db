/*
 * Connects to an input pin's IMemInputPin, agrees on an allocator with it, and then passes samples
 * and stream events downstream. CheckConnect fetches m_pInputPin, CompleteConnect fills
 * m_pAllocator, and BreakConnect drops both. Between Active and Inactive a source takes buffers
 * with GetDeliveryBuffer and hands them on with Deliver. Samples travel through m_pInputPin, while
 * end of stream, flushes and new segments go through the connected IPin.
 */
#include "platform/media/BaseOutputPin.h"

#include "platform/media/internal/MemAllocator.h"

namespace media {

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName)
    : CBasePin(filter, lock, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (com::FAILED(hr)) {
        return hr;
    }
    // m_pInputPin is set before the connection stands, so a later failure in the attempt relies on
    // BreakConnect to clear it.
    hr = pin->QueryInterface(IID_IMemInputPin, m_pInputPin.PutVoid());
    return com::FAILED(hr) ? com::E_NOINTERFACE : com::S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    // The receiver has already accepted the connection by now; a failure here makes
    // AttemptConnection disconnect it again.
    return DecideAllocator(m_pInputPin.Get(), m_pAllocator.Put());
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) {
        return com::E_POINTER;
    }
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES request{};
    // The result is ignored because requirements are optional: a pin that answers E_NOTIMPL, as
    // CBaseInputPin does, leaves the request at zeros.
    pin->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0) {
        request.cbAlign = 1;
    }
    // Sizes the allocator and offers it to the input pin; on failure
    // releases it.
    auto offer = [&](HRESULT hr) {
        // hr tells how getting the allocator went, so a failed GetAllocator or InitAllocator skips
        // straight to the clean-up.
        if (com::SUCCEEDED(hr) && *allocator) {
            hr = DecideBufferSize(*allocator, &request);
            if (com::SUCCEEDED(hr)) {
                hr = pin->NotifyAllocator(*allocator, 0);
            }
        }
        // Leaves *allocator null after a failure, so the second offer starts empty and the caller
        // never receives a refused allocator.
        if (com::FAILED(hr) && *allocator) {
            (*allocator)->Release();
            *allocator = nullptr;
        }
        // Success without an allocator still counts as failure: S_OK with a null *allocator
        // becomes VFW_E_NO_ALLOCATOR.
        return com::SUCCEEDED(hr) && *allocator ? com::S_OK
                                                : (com::FAILED(hr) ? hr : VFW_E_NO_ALLOCATOR);
    };
    // The input pin's allocator first, then our own.
    if (offer(pin->GetAllocator(allocator)) == com::S_OK) {
        return com::S_OK;
    }
    // Reached whichever step of the first offer failed; that error is dropped and this offer's
    // result is returned. Both offers share request, so changes DecideBufferSize made to it the
    // first time are still there.
    return offer(InitAllocator(allocator));
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    return CMemAllocator::Create(allocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    // The allocator can be null here, since BreakConnect also runs for attempts that failed before
    // CompleteConnect.
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator.Reset();
    }
    m_pInputPin.Reset();
    return com::S_OK;
}

HRESULT CBaseOutputPin::Active() {
    return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::Inactive() {
    return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::EndOfStream() {
    return com::E_UNEXPECTED;
}
HRESULT CBaseOutputPin::BeginFlush() {
    return com::E_UNEXPECTED;
}
HRESULT CBaseOutputPin::EndFlush() {
    return com::E_UNEXPECTED;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* end, DWORD flags) {
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    // Receive's result is passed on unchanged, so a streaming thread must test for S_OK: a
    // flushing CBaseInputPin returns S_FALSE, which SUCCEEDED would let through.
    return m_pInputPin ? m_pInputPin->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* connected = GetConnected();
    return connected ? connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* connected = GetConnected();
    return connected ? connected->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* connected = GetConnected();
    return connected ? connected->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double rate) {
    IPin* connected = GetConnected();
    return connected ? connected->NewSegment(tStart, tStop, rate) : VFW_E_NOT_CONNECTED;
}

}  // namespace media
