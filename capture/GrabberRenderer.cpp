#include "capture/GrabberRenderer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace velunor {
namespace {

using com::HRESULT;

std::uint8_t* AllocateZeroed(std::size_t bytes) {
    return new (std::nothrow) std::uint8_t[bytes]();
}

// Where the bitmap header sits in the two kinds of video format block.
constexpr std::size_t kVideoInfo2HeaderOffset = 72;  // after the rectangles, rates and flags
constexpr std::size_t kVideoInfo2Size = kVideoInfo2HeaderOffset + sizeof(win::BITMAPINFOHEADER);

// The bitmap header of the format block, or null when the block is too
// small for its kind. A FORMAT_VideoInfo2 block keeps the header further in;
// every other block is read as a VIDEOINFOHEADER.
const win::BITMAPINFOHEADER* BitmapHeaderOf(const media::AM_MEDIA_TYPE& mt) {
    if (mt.formattype == media::FORMAT_VideoInfo2) {
        if (!mt.pbFormat || mt.cbFormat < kVideoInfo2Size) {
            return nullptr;
        }
        return reinterpret_cast<const win::BITMAPINFOHEADER*>(mt.pbFormat +
                                                              kVideoInfo2HeaderOffset);
    }
    const media::VIDEOINFOHEADER* vih = media::VideoInfoOf(mt);
    return vih ? &vih->bmiHeader : nullptr;
}

}  // namespace

CGrabberRenderer::CGrabberRenderer(FrameStore* store, com::IUnknown* outer, HRESULT* phr)
    : media::CBaseVideoRenderer(CLSID_GrabberRenderer, nullptr, outer, phr),
      m_pStore(store),
      m_nPixelFormat(0),
      m_pBuffer(nullptr),
      m_pAllocate(AllocateZeroed) {
    m_pStore->m_pFrameLock = &m_Lock;
    if (phr && com::SUCCEEDED(*phr)) {
        *phr = com::S_OK;
    }
}

CGrabberRenderer::~CGrabberRenderer() {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
}

HRESULT CGrabberRenderer::CheckMediaType(const media::CMediaType* pmt) {
    if (!pmt || !(pmt->majortype == media::MEDIATYPE_Video)) {
        return com::DDERR_INVALIDPIXELFORMAT;
    }
    std::int32_t code = 0;
    if (pmt->subtype == media::MEDIASUBTYPE_RGB24) {
        code = PIXEL_FORMAT_RGB24;
    } else if (pmt->subtype == media::MEDIASUBTYPE_YUYV) {
        code = PIXEL_FORMAT_YUY2;
    } else {
        return com::DDERR_INVALIDPIXELFORMAT;
    }
    media::CAutoLock lock(&m_Lock);
    m_nPixelFormat = code;
    return com::S_OK;
}

std::int32_t CGrabberRenderer::PixelFormat() {
    media::CAutoLock lock(&m_Lock);
    return m_nPixelFormat;
}

HRESULT CGrabberRenderer::SetMediaType(const media::CMediaType* pmt) {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;
    if (const win::BITMAPINFOHEADER* bmi = pmt ? BitmapHeaderOf(*pmt) : nullptr) {
        width = bmi->biWidth;
        height = bmi->biHeight;
        height = height < 0 ? -height : height;  // in 64 bits: INT_MIN has a magnitude too
        stride = (3 * width + 3) & ~std::int64_t{3};
    }
    constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int32_t>::max();
    if (width <= 0 || height <= 0 || stride > kMaxBytes || width * height * 3 > kMaxBytes) {
        // No usable geometry: the store has no pixels.
        width = height = stride = 0;
    }
    const std::size_t bytes = static_cast<std::size_t>(width * height * 3);
    std::uint8_t* buffer = bytes ? m_pAllocate(bytes) : nullptr;
    Publish(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
            static_cast<std::int32_t>(stride), buffer);
    return com::S_OK;
}

void CGrabberRenderer::Publish(std::int32_t width, std::int32_t height, std::int32_t stride,
                               std::uint8_t* buffer) {
    media::CAutoLock lock(&m_Lock);
    m_nWidth = width;
    m_nHeight = height;
    m_nStride = stride;
    m_pStore->m_nFrameWidth = width;
    m_pStore->m_nFrameHeight = height;
    m_pStore->m_nFrameStride = stride;
    delete[] m_pBuffer;
    m_pBuffer = buffer;
    m_pStore->m_pFrame = buffer;
    ++m_pStore->m_nPicture;
    m_pStore->m_nPictureTimeNs = FrameStoreNowNs();
}

HRESULT CGrabberRenderer::DoRenderSample(media::IMediaSample* pSample) {
    media::CAutoLock lock(&m_Lock);
    if (m_nPixelFormat == PIXEL_FORMAT_YUY2) {
        return com::S_OK;
    }
    return CopySample(pSample, m_nStride);
}

// A sample too short to hold every row of the store (the last row needs
// its 3 * width bytes, not its padding) is not copied at all: the store
// keeps the previous whole frame, and the result is S_FALSE.
HRESULT CGrabberRenderer::CopySample(media::IMediaSample* pSample, std::int32_t stride) {
    if (!pSample) {
        return com::E_POINTER;
    }
    media::BYTE* source = nullptr;
    const HRESULT hr = pSample->GetPointer(&source);
    if (com::FAILED(hr)) {
        return hr;
    }
    if (!m_pBuffer || m_nHeight <= 0) {
        return hr;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(m_nWidth) * 3;
    const std::int64_t needed =
        static_cast<std::int64_t>(m_nHeight - 1) * stride + static_cast<std::int64_t>(rowBytes);
    std::int64_t held = pSample->GetActualDataLength();
    const std::int64_t size = pSample->GetSize();
    if (held > size) {
        held = size;
    }
    if (!source || stride < static_cast<std::int64_t>(rowBytes) || held < needed) {
        return com::S_FALSE;
    }
    std::uint8_t* target = m_pBuffer;
    if (stride == static_cast<std::int64_t>(rowBytes)) {
        // Rows without padding: the frame is one block.
        std::memcpy(target, source, rowBytes * static_cast<std::size_t>(m_nHeight));
    } else {
        for (std::int32_t r = 0; r < m_nHeight; ++r) {
            std::memcpy(target, source, rowBytes);
            target += rowBytes;
            source += stride;
        }
    }
    ++m_pStore->m_nPicture;
    m_pStore->m_nPictureTimeNs = FrameStoreNowNs();
    return hr;
}

}  // namespace velunor
