#pragma once
// The program's own renderer: copies every 24-bit RGB sample it is asked to
// present into the frame store, replacing the previous frame.
//
// Threads: constructed, connected (CheckMediaType, SetMediaType) and
// released on the main thread; DoRenderSample (and SetMediaType for a
// sample that brings a new type) on the capture streaming thread.
// CheckMediaType also on whatever thread asks QueryAccept.
//
// Locks: m_Lock is the frame store's lock (published as m_pFrameLock), a
// leaf: held by DoRenderSample for the whole copy, by SetMediaType while it
// replaces the geometry and buffer, by CheckMediaType while it writes
// m_nPixelFormat, and by every reader of the store. The base class's locks
// are always taken before it.
//
// Ownership: the renderer owns m_pBuffer; the store only points at it. It is
// made with new and a count of zero; the last Release deletes it.

#include <cstddef>
#include <cstdint>

#include "capture/FrameStore.h"
#include "platform/media/BaseVideoRenderer.h"
#include "platform/media/CritSec.h"

namespace velunor {

inline constexpr com::CLSID CLSID_GrabberRenderer =
    com::MakeGuid("{7A013080-900F-4C19-918B-5560C2819EFB}");

// The pixel format codes of m_nPixelFormat.
inline constexpr std::int32_t PIXEL_FORMAT_RGB24 = 20;
inline constexpr std::int32_t PIXEL_FORMAT_YUY2 = 0x32595559;  // "YUY2", first letter lowest

class CGrabberRenderer : public media::CBaseVideoRenderer {
public:
    CGrabberRenderer(FrameStore* store, com::IUnknown* outer, com::HRESULT* phr);
    ~CGrabberRenderer() override;

    // The store becomes a zeroed buffer of the type's geometry: width from
    // biWidth, height |biHeight|, stride (3 * width + 3) & ~3. A format
    // block too small to hold its header, or geometry that is not positive
    // or whose buffer would not fit in 2^31 bytes, gives a store without
    // pixels (all three numbers 0). So does a buffer that cannot be
    // allocated. Always S_OK.
    com::HRESULT SetMediaType(const media::CMediaType* pmt) override;
    // Copies the sample into the store (nothing for a YUYV connection).
    com::HRESULT DoRenderSample(media::IMediaSample* pSample) override;
    // Video of subtype RGB24 (code 20) or YUYV (code 0x32595559); anything
    // else DDERR_INVALIDPIXELFORMAT, leaving the code as it was.
    com::HRESULT CheckMediaType(const media::CMediaType* pmt) override;

    // The code of the last accepted type (under the lock), for tests.
    std::int32_t PixelFormat();

    // Where SetMediaType gets its pixel buffers: bytes of memory that
    // delete[] frees, or null when there is none. Tests replace it to make
    // an allocation fail.
    using BufferAllocator = std::uint8_t* (*)(std::size_t bytes);
    void SetBufferAllocator(BufferAllocator allocate) { m_pAllocate = allocate; }

private:
    // One sample into the store, with the lock held.
    com::HRESULT CopySample(media::IMediaSample* pSample, std::int32_t stride) REQUIRES(m_Lock);
    // Replaces geometry and buffer; the lock is taken inside.
    void Publish(std::int32_t width, std::int32_t height, std::int32_t stride,
                 std::uint8_t* buffer);

    FrameStore* m_pStore;
    std::int32_t m_nPixelFormat GUARDED_BY(m_Lock);
    std::int32_t m_nWidth GUARDED_BY(m_Lock) = 0;
    std::int32_t m_nHeight GUARDED_BY(m_Lock) = 0;
    std::int32_t m_nStride GUARDED_BY(m_Lock) = 0;
    std::uint8_t* m_pBuffer GUARDED_BY(m_Lock) PT_GUARDED_BY(m_Lock);
    media::CCritSec m_Lock;
    BufferAllocator m_pAllocate;
};

}  // namespace velunor
