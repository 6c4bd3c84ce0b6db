// The grabber renderer's copy of one 320x240 RGB24 frame (DoRenderSample:
// the frame-store lock and CopySample, one block for rows without padding)
// next to a plain memcpy of the same 230400 bytes, the two alternating in one
// run, warm and with cold caches. Prints both in nanoseconds a frame, the
// memcpy it compares with and, as its last line, "copy ratio: R" (copy over
// memcpy, warm). Goal: R <= 1.2.

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/common/SideBySide.h"
#include "capture/GrabberRenderer.h"
#include "platform/media/MediaSample.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::size_t kBytes = kWidth * kHeight * 3;

}  // namespace

int main() {
    velunor::FrameStore store;
    com::HRESULT hr = com::S_OK;
    auto* renderer = new velunor::CGrabberRenderer(&store, nullptr, &hr);
    renderer->AddRef();

    media::CMediaType mt;
    mt.SetType(media::MEDIATYPE_Video);
    mt.SetSubtype(media::MEDIASUBTYPE_RGB24);
    mt.SetFormatType(media::FORMAT_VideoInfo);
    media::VIDEOINFOHEADER vih{};
    vih.bmiHeader.biWidth = kWidth;
    vih.bmiHeader.biHeight = kHeight;
    vih.bmiHeader.biBitCount = 24;
    mt.SetFormat(&vih, sizeof vih);
    renderer->CheckMediaType(&mt);
    renderer->SetMediaType(&mt);

    std::vector<std::uint8_t> source(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) {
        source[i] = static_cast<std::uint8_t>(i * 31);
    }
    std::vector<std::uint8_t> target(kBytes);
    auto* sample = new media::CMediaSample(nullptr, source.data(), static_cast<long>(kBytes));
    sample->AddRef();

    benchkit::SideFigures copy, plain;
    benchkit::Alternate([&] { renderer->DoRenderSample(sample); },
                        [&] { std::memcpy(target.data(), source.data(), kBytes); }, copy, plain);

    const bool same = std::memcmp(store.m_pFrame, source.data(), kBytes) == 0;
    sample->Release();
    renderer->Release();

    std::printf("frame: %d x %d, %zu bytes, %s\n", kWidth, kHeight, kBytes,
                same ? "copied exactly" : "COPY DIFFERS");
    std::printf("memcpy compared with: %s\n", benchkit::MemcpyStrategy().c_str());
    std::printf("alternating, warm: median of 31 batches of 500; cold: median of 31 calls\n");
    std::printf("             warm ns    cold ns\n");
    std::printf("CopySample  %8.0f   %8.0f\n", copy.warmNs, copy.coldNs);
    std::printf("memcpy      %8.0f   %8.0f\n", plain.warmNs, plain.coldNs);
    std::printf("copy ratio cold: %.2f\n", copy.coldNs / plain.coldNs);
    std::printf("copy ratio: %.2f (goal at most 1.2)\n", copy.warmNs / plain.warmNs);
    return same ? 0 : 1;
}
