#include "output/FramePacker.h"

#include <cstddef>
#include <cstring>

namespace velunor {

namespace {

constexpr std::ptrdiff_t kStoreRow = SOURCE_WIDTH * 3;   // 960 bytes
constexpr std::ptrdiff_t kPackedRow = PACKED_WIDTH * 3;  // 384 bytes
// Source bytes of packed pixel (0, 0): picture pixel (CROP_LEFT, 0), on the
// top row of the picture, which is the last stored row.
constexpr std::ptrdiff_t kFirstSource = kStoreRow * (SOURCE_HEIGHT - 1) + 3 * CROP_LEFT;

static_assert(kFirstSource == 229536);
static_assert(CROP_LEFT + 2 * PACKED_WIDTH + CROP_LEFT == SOURCE_WIDTH);
static_assert(2 * PACKED_HEIGHT == SOURCE_HEIGHT);

// Row k of the packed picture: stored row 239 - 2k of the frame (falling by
// two stored rows per k), datagram row k (top row first), preview row
// 119 - k (the DIB is bottom-up, so row k from the top on screen as well).
const std::uint8_t* SourceRow(const std::uint8_t* frame, int k) {
    return frame + kFirstSource - 2 * kStoreRow * k;
}
std::uint8_t* DatagramRow(std::uint8_t* datagram, int k) {
    return datagram + kPackedRow * k;
}
std::uint8_t* PreviewRow(std::uint8_t* preview, int k) {
    return preview + kPackedRow * (PACKED_HEIGHT - 1 - k);
}

// One row, pixel by pixel: every second source pixel, s0 s1 s2 (blue,
// green, red) to s2 s1 s0 in the datagram and s0 s1 s2 in the preview.
void PackRowPlain(const std::uint8_t* s, std::uint8_t* d, std::uint8_t* p) {
    for (int m = 0; m < PACKED_WIDTH; ++m, s += 6, d += 3, p += 3) {
        const std::uint8_t s0 = s[0], s1 = s[1], s2 = s[2];
        d[0] = s2;
        d[1] = s1;
        d[2] = s0;
        p[0] = s0;
        p[1] = s1;
        p[2] = s2;
    }
}

void PackRowDatagramOnly(const std::uint8_t* s, std::uint8_t* d) {
    for (int m = 0; m < PACKED_WIDTH; ++m, s += 6, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELUNOR_PACK_SHUFFLED 1

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// The same row, four pixels at a time with byte shuffles. The four source
// pixels of a step lie at bytes 0, 6, 12 and 18 of 24: `a` holds bytes 0 to
// 15 (pixels at 0, 6, 12), `b` bytes 8 to 23 (the pixel at 18 is its bytes
// 10 to 12, lane 16 + 10 of the pair). The 12 bytes written per destination
// are the four pixels in the preview's order (0 1 2) and reversed for the
// datagram (2 1 0). A step stores 16 bytes, whose last 4 the next step
// overwrites; the last step of a row stores its 12 bytes only, so nothing
// past the row is touched. Reads stay inside the source row.
__attribute__((target("ssse3"))) void PackFrameShuffled(const std::uint8_t* frame,
                                                        std::uint8_t* datagram,
                                                        std::uint8_t* preview) {
    constexpr int kSteps = PACKED_WIDTH / 4;
    for (int k = 0; k < PACKED_HEIGHT; ++k) {
        const std::uint8_t* s = SourceRow(frame, k);
        std::uint8_t* d = DatagramRow(datagram, k);
        std::uint8_t* p = PreviewRow(preview, k);
        for (int step = 0; step < kSteps; ++step, s += 24, d += 12, p += 12) {
            Bytes16 a, b;
            std::memcpy(&a, s, 16);
            std::memcpy(&b, s + 8, 16);
            const Bytes16 bgr =
                __builtin_shufflevector(a, b, 0, 1, 2, 6, 7, 8, 12, 13, 14, 26, 27, 28, 0, 0, 0, 0);
            const Bytes16 rgb =
                __builtin_shufflevector(a, b, 2, 1, 0, 8, 7, 6, 14, 13, 12, 28, 27, 26, 0, 0, 0, 0);
            const std::size_t n = step + 1 < kSteps ? 16 : 12;
            std::memcpy(d, &rgb, n);
            std::memcpy(p, &bgr, n);
        }
    }
}

bool CanShuffle() {
    static const bool can = __builtin_cpu_supports("ssse3");
    return can;
}
#endif

}  // namespace

void PackFramePlain(const std::uint8_t* frame, std::uint8_t* datagram, std::uint8_t* previewBits) {
    for (int k = 0; k < PACKED_HEIGHT; ++k) {
        if (previewBits != nullptr) {
            PackRowPlain(SourceRow(frame, k), DatagramRow(datagram, k), PreviewRow(previewBits, k));
        } else {
            PackRowDatagramOnly(SourceRow(frame, k), DatagramRow(datagram, k));
        }
    }
}

void PackFrame(const std::uint8_t* frame, std::uint8_t* datagram, std::uint8_t* previewBits) {
#ifdef VELUNOR_PACK_SHUFFLED
    if (previewBits != nullptr && CanShuffle()) {
        PackFrameShuffled(frame, datagram, previewBits);
        return;
    }
#endif
    PackFramePlain(frame, datagram, previewBits);
}

}  // namespace velunor
