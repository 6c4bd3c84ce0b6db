#pragma once
// What the packer's tests compare with, from the picture coordinates alone,
// and the frames they pack: no window, no socket, no event engine, so the
// packer's own tests build for any processor with the packer alone.

#include <cstdint>
#include <random>
#include <vector>

#include "net/Protocol.h"

namespace outtest {

inline constexpr int kFrameBytes = 320 * 240 * 3;
inline constexpr int kPreviewBytes = 128 * 120 * 3;

// Byte of picture pixel (x, y), y from the top, in the frame store.
constexpr int StoreByte(int x, int y) {
    return 960 * (239 - y) + 3 * x;
}

// A frame store's 320 by 240 frame of random bytes, the same for a seed on
// every machine (mt19937 is specified to the bit).
inline std::vector<std::uint8_t> RandomFrame(std::uint32_t seed) {
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::mt19937 random(seed);
    for (auto& b : frame) {
        b = static_cast<std::uint8_t>(random());
    }
    return frame;
}

// The picture the tick must produce, from the picture coordinates alone:
// packed pixel (m, k) is picture pixel (32 + 2m, 2k).
struct Reference {
    std::vector<std::uint8_t> datagram = std::vector<std::uint8_t>(velunor::FRAME_BYTES, 0);
    std::vector<std::uint8_t> preview = std::vector<std::uint8_t>(kPreviewBytes, 0);
    std::vector<std::uint32_t> screen = std::vector<std::uint32_t>(128 * 120, 0);  // 0x00RRGGBB

    explicit Reference(const std::vector<std::uint8_t>& frame) {
        for (int k = 0; k < 120; ++k) {
            for (int m = 0; m < 128; ++m) {
                const std::uint8_t* s = &frame[StoreByte(32 + 2 * m, 2 * k)];
                const std::uint8_t blue = s[0], green = s[1], red = s[2];
                std::uint8_t* d = &datagram[384 * k + 3 * m];
                d[0] = red;
                d[1] = green;
                d[2] = blue;
                std::uint8_t* p = &preview[384 * (119 - k) + 3 * m];
                p[0] = blue;
                p[1] = green;
                p[2] = red;
                screen[128 * k + m] =
                    (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
            }
        }
    }
};

}  // namespace outtest
