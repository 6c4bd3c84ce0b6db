/*
 * Records what a filter graph delivers to the sink's one input pin. The pin checks types against
 * the sink's subtype list, then writes formats, samples and end of stream into the sink's record
 * under its mutex, waking waiters after each sample and at end of stream. Snapshot hands out a
 * copy, so a test can read it while streaming goes on.
 */
#include "tests/v4l2/RecordingSink.h"

#include <algorithm>

namespace sink {

using namespace media;

CRecordingPin::CRecordingPin(CRecordingSink* sink, CCritSec* lock)
    : CBaseInputPin(sink, lock, L"In"), m_pSink(sink) {}

HRESULT CRecordingPin::CheckMediaType(const CMediaType* mt) {
    VideoFormat format{};
    if (!mt || !ReadVideoType(*mt, &format)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const auto& types = m_pSink->m_Subtypes;
    return std::find(types.begin(), types.end(), format.subtype) != types.end()
               ? com::S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CRecordingPin::SetMediaType(const CMediaType* mt) {
    const HRESULT hr = CBaseInputPin::SetMediaType(mt);
    VideoFormat format{};
    if (com::SUCCEEDED(hr) && ReadVideoType(*mt, &format)) {
        std::lock_guard guard(m_pSink->m_Mutex);
        // The first type set counts as the connection's. A later one waits in m_PendingChange for
        // the next recorded sample.
        if (!m_pSink->m_Record.connected) {
            m_pSink->m_Record.connected = format;
        } else {
            m_pSink->m_PendingChange = format;
        }
    }
    return hr;
}

HRESULT CRecordingPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // A sample the base class does not take with S_OK is not recorded, and its result goes back to
    // the caller.
    if (hr != com::S_OK) {
        return hr;
    }
    Received r;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    r.actualLength = sample->GetActualDataLength();
    r.bufferSize = sample->GetSize();
    if (data && r.actualLength > 0) {
        r.bytes.assign(data, data + r.actualLength);
    }
    r.timed = sample->GetTime(&r.start, &r.end) == com::S_OK;
    {
        std::lock_guard guard(m_pSink->m_Mutex);
        // Taking the pending format also clears it, so one change is noted on one sample only.
        r.newFormat = std::exchange(m_pSink->m_PendingChange, std::nullopt);
        m_pSink->m_Record.samples.push_back(std::move(r));
    }
    m_pSink->m_Changed.notify_all();
    return com::S_OK;
}

HRESULT CRecordingPin::EndOfStream() {
    CBaseInputPin::EndOfStream();
    {
        std::lock_guard guard(m_pSink->m_Mutex);
        ++m_pSink->m_Record.endOfStream;
    }
    m_pSink->m_Changed.notify_all();
    return com::S_OK;
}

CRecordingSink::CRecordingSink(std::vector<GUID> subtypes)
    : CBaseFilter(L"Recording Sink", nullptr, &m_FilterLock, GUID{}),
      m_Subtypes(std::move(subtypes)),
      m_Pin(this, &m_FilterLock) {}

Record CRecordingSink::Snapshot() {
    std::lock_guard guard(m_Mutex);
    return m_Record;
}

}  // namespace sink
