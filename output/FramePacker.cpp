#include "output/FramePacker.h"

#include <cstddef>

namespace velunor {

namespace {

constexpr std::ptrdiff_t kStoreRow = SOURCE_WIDTH * 3;   // 960 bytes
constexpr std::ptrdiff_t kPackedRow = PACKED_WIDTH * 3;  // 384 bytes
// Source bytes of packed pixel (0, 0): picture pixel (CROP_LEFT, 0), on the
// top row of the picture, which is the last stored row.
constexpr std::ptrdiff_t kFirstSource = kStoreRow * (SOURCE_HEIGHT - 1) + 3 * CROP_LEFT;  // 229536

static_assert(kFirstSource == 229536);
static_assert(CROP_LEFT + 2 * PACKED_WIDTH + CROP_LEFT == SOURCE_WIDTH);
static_assert(2 * PACKED_HEIGHT == SOURCE_HEIGHT);

}  // namespace

void PackFrame(const std::uint8_t* frame, std::uint8_t* datagram, std::uint8_t* previewBits) {
    // Row k of the packed picture: stored row 239 - 2k of the frame, datagram
    // row k (top row first), preview row 119 - k (the DIB is bottom-up, so
    // row k from the top on screen as well).
    for (int k = 0; k < PACKED_HEIGHT; ++k) {
        const std::uint8_t* s = frame + kFirstSource - 2 * kStoreRow * k;
        std::uint8_t* d = datagram + kPackedRow * k;
        if (previewBits != nullptr) {
            std::uint8_t* p = previewBits + kPackedRow * (PACKED_HEIGHT - 1 - k);
            for (int m = 0; m < PACKED_WIDTH; ++m, s += 6, d += 3, p += 3) {
                const std::uint8_t s0 = s[0], s1 = s[1], s2 = s[2];
                d[0] = s2;
                d[1] = s1;
                d[2] = s0;
                p[0] = s0;
                p[1] = s1;
                p[2] = s2;
            }
        } else {
            for (int m = 0; m < PACKED_WIDTH; ++m, s += 6, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
    }
}

}  // namespace velunor
