#pragma once
// An output pin that delivers samples to an IMemInputPin.
//
// Connecting: CheckConnect also requires IMemInputPin on the other pin;
// CompleteConnect decides the allocator: the input pin's requirements, its
// allocator (or, if it refuses, one of ours) sized by DecideBufferSize and
// told to the input pin with NotifyAllocator.
//
// Streaming: Active commits the allocator and Inactive decommits it, which
// makes a GetDeliveryBuffer that waits return VFW_E_NOT_COMMITTED. A derived
// source pin runs its own streaming thread: it calls GetDeliveryBuffer,
// fills the sample, Deliver, and releases the sample, while the filter is
// active. Deliver and the Deliver* calls may be made from that thread
// without the filter lock: the connection does not change while the filter
// is active.
//
// Threads: connection and Active/Inactive on the main thread; delivery on
// the source's streaming thread, as said below.

#include "platform/media/BasePin.h"

namespace media {

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName);
    ~CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Input-side calls: E_UNEXPECTED on an output pin.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // Sets the allocator's properties (SetProperties) for the connection's
    // type; request carries the input pin's requirements (zeros if none).
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    // A new CMemAllocator.
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // A sample from the allocator (waits for a free one unless
    // AM_GBF_NOWAIT). VFW_E_NO_ALLOCATOR without a connection.
    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              DWORD flags);
    // The input pin's Receive; VFW_E_NOT_CONNECTED without a connection.
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate);

protected:
    com::Ref<IMemAllocator> m_pAllocator;
    com::Ref<IMemInputPin> m_pInputPin;
};

}  // namespace media
