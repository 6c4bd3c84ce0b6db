// The grabber renderer's media-type checks with any type and any format
// block (any size, any content), then one sample of any length.
//
// Input layout (missing bytes read as zero):
//   byte 0: major type (bit 0: video, else audio); byte 1: subtype (RGB24,
//   YUYV, YUY2, RGB32 by its low two bits); byte 2: format type (VideoInfo,
//   VideoInfo2, None, GUID_NULL by its low two bits);
//   bytes 3-4: the format block's length, little-endian; then its bytes
//   (zeros where the input runs out);
//   bytes: the sample's buffer length (3 bytes, little-endian, at most
//   4 MiB) and a claimed data length (3 bytes), then the sample's bytes.
// Checks: whenever the store has pixels, its geometry is positive, its
// buffer holds width * height * 3 bytes (all of which are touched, so ASan
// sees a short one) and the stride is the DIB row pitch; the copy reads only
// inside the sample's buffer (ASan). Allocations above 64 MiB are refused,
// as a machine without that memory would, so that the harness stays small.

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/FrameStore.h"
#include "capture/GrabberRenderer.h"
#include "platform/com/Ref.h"
#include "platform/media/MediaSample.h"
#include "platform/media/MediaType.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr std::size_t kMaxBuffer = 64u << 20;
constexpr std::size_t kMaxSample = 4u << 20;

std::uint8_t* SmallAllocator(std::size_t bytes) {
    if (bytes > kMaxBuffer) {
        return nullptr;
    }
    return new (std::nothrow) std::uint8_t[bytes]();
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint32_t Little(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        }
        return v;
    }
    // n bytes: the input's next ones, then zeros.
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        std::vector<std::uint8_t> out(n, 0);
        const std::size_t have = m_pos < m_size ? std::min(n, m_size - m_pos) : 0;
        if (have) {
            std::memcpy(out.data(), m_data + m_pos, have);
        }
        m_pos += have;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

void CheckStore(velunor::FrameStore& store) {
    FUZZ_CHECK(store.m_pFrameLock != nullptr, "the store has no lock");
    media::CAutoLock lock(store.m_pFrameLock);
    if (!store.m_pFrame) {
        return;
    }
    const std::int64_t w = store.m_nFrameWidth;
    const std::int64_t h = store.m_nFrameHeight;
    FUZZ_CHECK(w > 0 && h > 0, "pixels with a geometry that is not positive");
    FUZZ_CHECK(w * h * 3 <= static_cast<std::int64_t>(kMaxBuffer), "a buffer larger than asked");
    FUZZ_CHECK(store.m_nFrameStride == ((3 * w + 3) & ~std::int64_t{3}), "a wrong stride");
    // Every byte of the buffer is there (ASan reports a shorter one).
    volatile std::uint8_t sum = 0;
    const std::size_t bytes = static_cast<std::size_t>(w * h * 3);
    for (std::size_t i = 0; i < bytes; i += 997) {
        sum = sum + store.m_pFrame[i];
    }
    sum = sum + store.m_pFrame[bytes - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    static const com::GUID kSubtypes[] = {media::MEDIASUBTYPE_RGB24, media::MEDIASUBTYPE_YUYV,
                                          media::MEDIASUBTYPE_YUY2, media::MEDIASUBTYPE_RGB32};
    static const com::GUID kFormats[] = {media::FORMAT_VideoInfo, media::FORMAT_VideoInfo2,
                                         media::FORMAT_None, com::GUID{}};

    media::CMediaType mt;
    mt.SetType((in.Byte() & 1) ? media::MEDIATYPE_Video : media::MEDIATYPE_Audio);
    mt.SetSubtype(kSubtypes[in.Byte() & 3]);
    mt.SetFormatType(kFormats[in.Byte() & 3]);
    const std::vector<std::uint8_t> block = in.Bytes(in.Little(2));
    if (!block.empty()) {
        FUZZ_CHECK(mt.SetFormat(block.data(), block.size()) == com::S_OK, "SetFormat");
    }

    velunor::FrameStore store;
    com::HRESULT hr = com::E_FAIL;
    auto* renderer = new velunor::CGrabberRenderer(&store, nullptr, &hr);
    com::Ref<media::IBaseFilter> keep(static_cast<media::IBaseFilter*>(renderer));
    FUZZ_CHECK(hr == com::S_OK, "the renderer was not made");
    renderer->SetBufferAllocator(SmallAllocator);

    const std::int32_t before = renderer->PixelFormat();
    const com::HRESULT checked = renderer->CheckMediaType(&mt);
    const std::int32_t code = renderer->PixelFormat();
    if (com::FAILED(checked)) {
        FUZZ_CHECK(code == before, "a refused type changed the pixel format");
    } else {
        FUZZ_CHECK(code == velunor::PIXEL_FORMAT_RGB24 || code == velunor::PIXEL_FORMAT_YUY2,
                   "an accepted type with an unknown code");
    }
    FUZZ_CHECK(renderer->SetMediaType(&mt) == com::S_OK, "SetMediaType failed");
    CheckStore(store);

    // One sample of any length, claiming any data length.
    const std::size_t length = std::min<std::size_t>(in.Little(3), kMaxSample);
    const long claimed = static_cast<long>(in.Little(3));
    std::vector<std::uint8_t> bytes = in.Bytes(length);
    // A buffer of exactly `length` bytes of its own, so ASan sees reads past it.
    auto* exact = new std::uint8_t[length == 0 ? 1 : length];
    if (length) {
        std::memcpy(exact, bytes.data(), length);
    }
    {
        com::Ref<media::IMediaSample> sample(
            new media::CMediaSample(nullptr, exact, static_cast<long>(length)));
        sample->SetActualDataLength(claimed);
        renderer->DoRenderSample(sample.Get());
    }
    delete[] exact;
    CheckStore(store);
    return 0;
}
