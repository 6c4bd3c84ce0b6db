// The camera filter's scaling of one frame (the middle of a camera picture,
// area-averaged down to 320x240, bottom-up) next to a plain memcpy of the
// source frame, in the same run, for the sizes of cameras without 320x240.
// Prints nanoseconds a frame for both and, as its last line,
// "scale ratio: R" (scaling 1280x720 over its memcpy).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/media/PixelConvert.h"
#include "platform/media/FrameScaler.h"

namespace {

constexpr std::uint32_t kTargetWidth = 320;
constexpr std::uint32_t kTargetHeight = 240;
constexpr int kRounds = 15;

// The median over rounds of the time of one call, in nanoseconds.
template <class F>
double MedianNanoseconds(int iterations, F&& f) {
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) {
            f();
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        rounds.push_back(std::chrono::duration<double, std::nano>(spent).count() / iterations);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

struct Figures {
    double scale;
    double copy;
};

Figures Measure(std::uint32_t width, std::uint32_t height) {
    const std::size_t bytes = std::size_t{3} * width * height;
    std::vector<std::uint8_t> source(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        source[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    }
    std::vector<std::uint8_t> copy(bytes);
    std::vector<std::uint8_t> scaled(media::Rgb24ImageSize(kTargetWidth, kTargetHeight));
    media::CFrameScaler scaler;
    if (!scaler.Configure(width, height, kTargetWidth, kTargetHeight)) {
        std::fprintf(stderr, "cannot scale %ux%u\n", width, height);
        return {0, 1};
    }
    const int iterations = static_cast<int>(std::max<std::size_t>(20, 200'000'000 / bytes));
    const double scale = MedianNanoseconds(iterations, [&] {
        scaler.ScaleToBottomUp(source.data(), std::size_t{3} * width, scaled.data());
        asm volatile("" : : "r"(scaled.data()) : "memory");
    });
    const double plain = MedianNanoseconds(iterations, [&] {
        std::memcpy(copy.data(), source.data(), bytes);
        asm volatile("" : : "r"(copy.data()) : "memory");
    });
    const media::CropRect crop = scaler.Crop();
    std::printf(
        "%ux%u (middle %ux%u) to %ux%u: scale %.0f ns, memcpy of %zu bytes %.0f ns,"
        " ratio %.2f\n",
        width, height, crop.width, crop.height, kTargetWidth, kTargetHeight, scale, bytes, plain,
        scale / plain);
    return {scale, plain};
}

}  // namespace

int main() {
    Measure(640, 360);
    Measure(1920, 1080);
    const Figures hd = Measure(1280, 720);
    std::printf("scale ratio: %.2f\n", hd.scale / hd.copy);
    return 0;
}
