#pragma once
// The output pin of a camera: a streaming source pin of category
// PIN_CATEGORY_CAPTURE (the builder also takes it for the preview stream
// when a filter has no preview pin) with a stream configuration.
//
// Formats: the pin offers exactly its current format (GetMediaType 0) and
// connects only with it. IAMStreamConfig::SetFormat, while stopped and not
// connected, picks another of the camera's capabilities (subtype and size;
// the frame rate stays the camera's), or another size a derived camera
// Offers; the derived camera is asked with ApplyFormat whether the device
// will really deliver it. A refused request
// leaves the current format as it was.
//
// Threads: the main thread configures and connects; the streaming thread
// reads the current format and, for a format change in mid-stream, replaces
// it (SetStreamingFormat). m_FormatLock guards the current format and is a
// leaf lock.

#include <vector>

#include "platform/media/internal/SourceFormats.h"
#include "platform/media/internal/SourceStream.h"

namespace media {

class CSourceCapturePin : public CSourceStream, public IAMStreamConfig, public IPinCategory {
public:
    // caps: every format the camera can deliver, fixed for the pin's life;
    // initial: the current format at first (one of them).
    CSourceCapturePin(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName,
                      std::vector<VideoCapability> caps, VideoFormat initial);
    ~CSourceCapturePin() override;

    DECLARE_DELEGATING_IUNKNOWN
    // IAMStreamConfig, IPinCategory, and the base's.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // IAMStreamConfig. SetFormat: E_POINTER; VFW_E_NOT_STOPPED while active;
    // VFW_E_ALREADY_CONNECTED once connected; VFW_E_INVALIDMEDIATYPE for a
    // type that is not a video VIDEOINFOHEADER type of a subtype and size
    // among the capabilities, or that the device does not deliver.
    HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    // S_FALSE past the last capability. A range is given at its largest size.
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* scc) override;

    // IPinCategory: PIN_CATEGORY_CAPTURE.
    HRESULT GetCategory(GUID* category) override;

    // CBasePin / CBaseOutputPin.
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // kBuffers buffers of BufferBytes() each.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    VideoFormat CurrentFormat();

    static constexpr long kBuffers = 4;

protected:
    // Whether SetFormat may ask ApplyFormat for the format at all: by
    // default when it fits one of the capabilities. A camera that makes
    // other sizes out of its own (by scaling) says so here.
    virtual bool Offers(const VideoFormat& format);
    // Whether the device will deliver exactly this format (it fits a
    // capability). S_OK by default.
    virtual HRESULT ApplyFormat(const VideoFormat& format);
    // The size of each buffer: by default enough for the largest
    // capability, so a format change in mid-stream fits the same allocator.
    virtual long BufferBytes();
    // For the streaming thread: the format samples have from now on.
    void SetStreamingFormat(const VideoFormat& format);
    const std::vector<VideoCapability>& Capabilities() const { return m_Caps; }

private:
    const std::vector<VideoCapability> m_Caps;
    CCritSec m_FormatLock;
    VideoFormat m_Format GUARDED_BY(m_FormatLock);
};

}  // namespace media
