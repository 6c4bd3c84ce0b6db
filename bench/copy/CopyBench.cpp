// The grabber renderer's copy of one 320x240 RGB24 frame (DoRenderSample:
// the frame-store lock and the row copy) next to a plain memcpy of the same
// 230400 bytes, in the same run. Prints both in nanoseconds a frame and, as
// its last line, "copy ratio: R" (copy over memcpy).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/GrabberRenderer.h"
#include "platform/media/MediaSample.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::size_t kBytes = kWidth * kHeight * 3;
constexpr int kIterations = 2000;
constexpr int kRounds = 15;

// The median over rounds of the time of one call, in nanoseconds.
template <class F>
double MedianNanoseconds(F&& f) {
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kIterations; ++i) {
            f();
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        rounds.push_back(std::chrono::duration<double, std::nano>(spent).count() / kIterations);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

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

    // Warm both paths.
    renderer->DoRenderSample(sample);
    std::memcpy(target.data(), source.data(), kBytes);

    const double copy = MedianNanoseconds([&] { renderer->DoRenderSample(sample); });
    const double plain = MedianNanoseconds([&] {
        std::memcpy(target.data(), source.data(), kBytes);
        asm volatile("" : : "r"(target.data()) : "memory");
    });

    const bool same = std::memcmp(store.m_pFrame, source.data(), kBytes) == 0;
    sample->Release();
    renderer->Release();

    std::printf("frame: %d x %d, %zu bytes, %s\n", kWidth, kHeight, kBytes,
                same ? "copied exactly" : "COPY DIFFERS");
    std::printf("CopySample: %.0f ns\n", copy);
    std::printf("memcpy:     %.0f ns\n", plain);
    std::printf("copy ratio: %.2f\n", copy / plain);
    return same ? 0 : 1;
}
