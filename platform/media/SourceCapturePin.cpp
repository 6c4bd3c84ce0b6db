/*
 * Negotiates the video format of a capture source's output pin and sizes its sample buffers.
 * SetFormat chooses a format while the pin is stopped and unconnected; GetMediaType then proposes
 * that one format, CheckMediaType holds the peer to it, and DecideBufferSize asks for memory.
 * Subclasses hook in through Offers, ApplyFormat and BufferBytes. m_FormatLock guards m_Format and
 * is taken inside m_pLock, so code holding it must not go for m_pLock.
 */
#include "platform/media/internal/SourceCapturePin.h"

#include <algorithm>
#include <cstring>

#include "platform/media/Guids.h"

namespace media {

CSourceCapturePin::CSourceCapturePin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName,
                                     std::vector<VideoCapability> caps, VideoFormat initial)
    : CSourceStream(filter, lock, pinName), m_Caps(std::move(caps)), m_Format(initial) {}

CSourceCapturePin::~CSourceCapturePin() = default;

HRESULT CSourceCapturePin::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == IID_IAMStreamConfig) {
        return GetInterface(static_cast<IAMStreamConfig*>(this), out);
    }
    if (riid == IID_IPinCategory) {
        return GetInterface(static_cast<IPinCategory*>(this), out);
    }
    return CSourceStream::NonDelegatingQueryInterface(riid, out);
}

VideoFormat CSourceCapturePin::CurrentFormat() {
    CAutoLock guard(&m_FormatLock);
    return m_Format;
}

void CSourceCapturePin::SetStreamingFormat(const VideoFormat& format) {
    CAutoLock guard(&m_FormatLock);
    m_Format = format;
}

bool CSourceCapturePin::Offers(const VideoFormat& format) {
    return std::any_of(m_Caps.begin(), m_Caps.end(), [&](const VideoCapability& c) {
        return c.Allows(format.subtype, format.width, format.height);
    });
}

// Hook for a subclass that must set up its device; runs under m_pLock, before the new format is
// stored. A failure code makes SetFormat keep the old format.
HRESULT CSourceCapturePin::ApplyFormat(const VideoFormat&) {
    return com::S_OK;
}

HRESULT CSourceCapturePin::SetFormat(AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return com::E_POINTER;
    }
    CAutoLock guard(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    if (IsConnected()) {
        return VFW_E_ALREADY_CONNECTED;
    }
    VideoFormat wanted{};
    if (!ReadVideoType(*mt, &wanted)) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    if (!Offers(wanted)) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    // The caller's frame time is dropped: a request for another size at 60 frames a second gets
    // the size but keeps the current interval.
    wanted.avgTimePerFrame = CurrentFormat().avgTimePerFrame;
    const HRESULT hr = ApplyFormat(wanted);
    if (com::FAILED(hr)) {
        return hr;
    }
    SetStreamingFormat(wanted);
    return com::S_OK;
}

HRESULT CSourceCapturePin::GetFormat(AM_MEDIA_TYPE** mt) {
    if (!mt) {
        return com::E_POINTER;
    }
    const CMediaType type = MakeVideoType(CurrentFormat());
    *mt = CreateMediaType(&type);
    return *mt && (*mt)->pbFormat ? com::S_OK : com::E_OUTOFMEMORY;
}

HRESULT CSourceCapturePin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) {
        return com::E_POINTER;
    }
    *count = static_cast<int>(m_Caps.size());
    *size = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return com::S_OK;
}

HRESULT CSourceCapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* scc) {
    if (!mt || !scc) {
        return com::E_POINTER;
    }
    *mt = nullptr;
    // Tested before the cast below, which would turn -1 into a huge index and report S_FALSE, the
    // end of the list, instead of a bad argument.
    if (index < 0) {
        return com::E_INVALIDARG;
    }
    if (static_cast<std::size_t>(index) >= m_Caps.size()) {
        return com::S_FALSE;
    }
    const VideoCapability& cap = m_Caps[static_cast<std::size_t>(index)];
    const REFERENCE_TIME frameTime = CurrentFormat().avgTimePerFrame;
    // The type shows the capability's largest size; smaller ones appear only as ranges in the caps
    // structure.
    const CMediaType type =
        MakeVideoType(VideoFormat{cap.subtype, cap.maxWidth, cap.maxHeight, frameTime});
    *mt = CreateMediaType(&type);
    if (!*mt || !(*mt)->pbFormat) {
        DeleteMediaType(*mt);
        *mt = nullptr;
        return com::E_OUTOFMEMORY;
    }
    const VIDEO_STREAM_CONFIG_CAPS caps = MakeStreamCaps(cap, frameTime);
    // scc is a plain byte pointer, so copying avoids assuming its alignment; the caller must
    // supply at least the size that GetNumberOfCapabilities reports.
    std::memcpy(scc, &caps, sizeof caps);
    return com::S_OK;
}

HRESULT CSourceCapturePin::GetCategory(GUID* category) {
    if (!category) {
        return com::E_POINTER;
    }
    *category = PIN_CATEGORY_CAPTURE;
    return com::S_OK;
}

HRESULT CSourceCapturePin::CheckMediaType(const CMediaType* mt) {
    VideoFormat proposed{};
    if (!mt || !ReadVideoType(*mt, &proposed)) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    const VideoFormat current = CurrentFormat();
    // Subtype and size must match exactly; a different frame time is accepted.
    if (!(proposed.subtype == current.subtype) || proposed.width != current.width ||
        proposed.height != current.height) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    return com::S_OK;
}

HRESULT CSourceCapturePin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) {
        return com::E_INVALIDARG;
    }
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    if (!mt) {
        return com::E_POINTER;
    }
    *mt = MakeVideoType(CurrentFormat());
    return mt->pbFormat ? com::S_OK : com::E_OUTOFMEMORY;
}

// Takes the largest picture over the capabilities: an RGB24 entry reaching 640x480 needs 1920 x
// 480 = 921600 bytes. CV4l2CapturePin overrides this to use its current format.
long CSourceCapturePin::BufferBytes() {
    long largest = 0;
    for (const VideoCapability& cap : m_Caps) {
        largest = std::max(largest, ImageBytes(cap.subtype, cap.maxWidth, cap.maxHeight));
    }
    return largest;
}

HRESULT CSourceCapturePin::DecideBufferSize(IMemAllocator* allocator,
                                            ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) {
        return com::E_POINTER;
    }
    const long largest = BufferBytes();
    // The peer's request is only raised, so a larger count, size or alignment it asked for
    // survives.
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = std::max(wanted.cBuffers, kBuffers);
    wanted.cbBuffer = std::max(wanted.cbBuffer, largest);
    wanted.cbAlign = std::max(wanted.cbAlign, 1L);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (com::FAILED(hr)) {
        return hr;
    }
    // SetProperties can succeed and still grant less, so the result is checked against the picture
    // size. Fewer than kBuffers buffers are tolerated as long as there is one.
    return actual.cbBuffer < largest || actual.cBuffers < 1 ? com::E_FAIL : com::S_OK;
}

}  // namespace media
