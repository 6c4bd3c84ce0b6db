/*
 * Describes one block of memory while it passes from holder to holder, with its times, flags and
 * format change kept beside the data pointer. Whether a time is present is stored apart from its
 * value: setters take null to clear it, and getters report its absence through their result code.
 * In the reuse cycle the allocator sets the count, the holder fills the sample, the last Release
 * sends it back, and ResetProperties clears it for the next holder.
 */
#include "platform/media/MediaSample.h"

namespace media {

// The buffer is not freed here, so whoever supplies it must keep it alive as long as the sample.
// The count starts at zero and must be raised before the first Release.
CMediaSample::CMediaSample(IMemAllocator* allocator, BYTE* buffer, long length)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(length), m_lActual(length) {}

CMediaSample::~CMediaSample() {
    DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    if (riid == IID_IMediaSample || riid == com::IID_IUnknown) {
        *out = static_cast<IMediaSample*>(this);
        AddRef();
        return com::S_OK;
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
    return ++m_cRef;
}

ULONG CMediaSample::Release() {
    // The count is kept in a local because ReleaseBuffer may destroy this sample, or let another
    // thread take it, before returning. No member may be touched after that call.
    const ULONG count = --m_cRef;
    if (count == 0) {
        if (m_pAllocator) {
            m_pAllocator->ReleaseBuffer(this);
        } else {
            delete this;
        }
    }
    return count;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) {
        return com::E_POINTER;
    }
    *buffer = m_pBuffer;
    return com::S_OK;
}

long CMediaSample::GetSize() {
    return m_cbBuffer;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end) {
        return com::E_POINTER;
    }
    if (!m_bStartValid) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *start = m_Start;
    // A start without an end still gives an interval, one unit long: start 500 gives end 501, and
    // the separate result code says that the end was made up.
    if (!m_bEndValid) {
        *end = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_End;
    return com::S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    m_bStartValid = start != nullptr;
    // An end without a start is dropped, so a valid end always comes with a valid start.
    m_bEndValid = start != nullptr && end != nullptr;
    m_Start = start ? *start : 0;
    m_End = m_bEndValid ? *end : 0;
    return com::S_OK;
}

HRESULT CMediaSample::IsSyncPoint() {
    return m_bSyncPoint ? com::S_OK : com::S_FALSE;
}
HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    m_bSyncPoint = sync != 0;
    return com::S_OK;
}
HRESULT CMediaSample::IsPreroll() {
    return m_bPreroll ? com::S_OK : com::S_FALSE;
}
HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    m_bPreroll = preroll != 0;
    return com::S_OK;
}

long CMediaSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT CMediaSample::SetActualDataLength(long length) {
    // Zero and the full buffer size are both accepted. A rejected length leaves the previous one
    // in place.
    if (length < 0 || length > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_lActual = length;
    return com::S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
    if (!mt) {
        return com::E_POINTER;
    }
    if (!m_pMediaType) {
        *mt = nullptr;
        return com::S_FALSE;
    }
    *mt = CreateMediaType(m_pMediaType);
    return *mt ? com::S_OK : com::E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
    // The old type goes first, so running out of memory leaves the sample with no type, not with
    // the old one.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (mt) {
        m_pMediaType = CreateMediaType(mt);
        if (!m_pMediaType) {
            return com::E_OUTOFMEMORY;
        }
    }
    return com::S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() {
    return m_bDiscontinuity ? com::S_OK : com::S_FALSE;
}
HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    m_bDiscontinuity = discontinuity != 0;
    return com::S_OK;
}

HRESULT CMediaSample::GetMediaTime(std::int64_t* start, std::int64_t* end) {
    if (!start || !end) {
        return com::E_POINTER;
    }
    if (!m_bMediaTimeValid) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *start = m_MediaStart;
    *end = m_MediaEnd;
    return com::S_OK;
}

HRESULT CMediaSample::SetMediaTime(std::int64_t* start, std::int64_t* end) {
    m_bMediaTimeValid = start != nullptr && end != nullptr;
    m_MediaStart = start ? *start : 0;
    m_MediaEnd = end ? *end : 0;
    return com::S_OK;
}

void CMediaSample::SetPointer(BYTE* buffer, long length) {
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
}

void CMediaSample::ResetProperties() {
    m_bStartValid = m_bEndValid = m_bMediaTimeValid = false;
    m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
    // The data length returns to the whole buffer, the same state that the constructor and
    // SetPointer leave.
    m_lActual = m_cbBuffer;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

}  // namespace media
