#include "output/FramePacker.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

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

// The low 12 bytes of v at `to`, and nothing after them.
__attribute__((target("ssse3"))) void StoreTwelve(std::uint8_t* to, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), v);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    std::memcpy(to + 8, &last, 4);
}

// The low 24 bytes of v at `to`, and nothing after them.
__attribute__((target("avx2"))) void StoreTwentyFour(std::uint8_t* to, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm256_extracti128_si256(v, 1));
}

// The same row, four pixels at a time with byte shuffles. The four source
// pixels of a step lie at bytes 0, 6, 12 and 18 of 24: `a` holds bytes 0 to
// 15 (pixels at 0, 6, 12), `b` bytes 8 to 23 (the pixel at 18 is its bytes
// 10 to 12). The 12 bytes written per destination are the four pixels in
// the preview's order (0 1 2) and reversed for the datagram (2 1 0). A step
// stores 16 bytes, whose last 4 the next step overwrites; the last step of a
// row stores its 12 bytes only (8 and 4), so nothing past the row is
// touched. Reads stay inside the source row; every value stays in a
// register. Without a preview (kPreview false, preview null) only the
// datagram is written.
template <bool kPreview>
__attribute__((target("ssse3"))) void PackFrameShuffled(const std::uint8_t* frame,
                                                        std::uint8_t* datagram,
                                                        std::uint8_t* preview) {
    constexpr int kSteps = PACKED_WIDTH / 4;
    const __m128i fromA = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i fromB =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, -1, -1, -1, -1);
    const __m128i reverse = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    for (int k = 0; k < PACKED_HEIGHT; ++k) {
        const std::uint8_t* s = SourceRow(frame, k);
        std::uint8_t* d = DatagramRow(datagram, k);
        std::uint8_t* p = kPreview ? PreviewRow(preview, k) : nullptr;
        for (int step = 0; step < kSteps; ++step, s += 24, d += 12) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
            const __m128i bgr =
                _mm_or_si128(_mm_shuffle_epi8(a, fromA), _mm_shuffle_epi8(b, fromB));
            const __m128i rgb = _mm_shuffle_epi8(bgr, reverse);
            if (step + 1 < kSteps) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), rgb);
                if constexpr (kPreview) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12 * step), bgr);
                }
            } else {
                StoreTwelve(d, rgb);
                if constexpr (kPreview) {
                    StoreTwelve(p + 12 * step, bgr);
                }
            }
        }
    }
}

// Eight pixels a step in 256-bit registers. Each 128-bit lane takes four
// pixels as the SSSE3 step does: lane 0 from source bytes 0 to 23, lane 1
// from bytes 24 to 47 (`a` holds bytes 0-15 and 24-39, `b` bytes 8-23 and
// 32-47). The shuffles leave 12 bytes at the bottom of each lane; a
// dword permutation puts the two twelves side by side, and one store
// writes the 24 bytes (and 8 more that the next step overwrites; the last
// step of a row writes its 24 alone). Everything lives in registers.
// Without a preview only the datagram is written.
template <bool kPreview>
__attribute__((target("avx2"))) void PackFrameWide(const std::uint8_t* frame,
                                                   std::uint8_t* datagram, std::uint8_t* preview) {
    constexpr int kSteps = PACKED_WIDTH / 8;
    const __m256i fromA =
        _mm256_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 6, 7, 8,
                         12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m256i fromB =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, 10, 11, 12, -1, -1, -1, -1);
    const __m256i reverse = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15,
                                             2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    for (int k = 0; k < PACKED_HEIGHT; ++k) {
        const std::uint8_t* s = SourceRow(frame, k);
        std::uint8_t* d = DatagramRow(datagram, k);
        std::uint8_t* p = kPreview ? PreviewRow(preview, k) : nullptr;
        for (int step = 0; step < kSteps; ++step, s += 48, d += 24) {
            const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 24),
                                                  reinterpret_cast<const __m128i*>(s));
            const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 32),
                                                  reinterpret_cast<const __m128i*>(s + 8));
            const __m256i bgr =
                _mm256_or_si256(_mm256_shuffle_epi8(a, fromA), _mm256_shuffle_epi8(b, fromB));
            const __m256i rgb = _mm256_shuffle_epi8(bgr, reverse);
            const __m256i rgb24 = _mm256_permutevar8x32_epi32(rgb, together);
            if (step + 1 < kSteps) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), rgb24);
            } else {
                StoreTwentyFour(d, rgb24);
            }
            if constexpr (kPreview) {
                const __m256i bgr24 = _mm256_permutevar8x32_epi32(bgr, together);
                if (step + 1 < kSteps) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 24 * step), bgr24);
                } else {
                    StoreTwentyFour(p + 24 * step, bgr24);
                }
            }
        }
    }
}

#endif

#if defined(__aarch64__)
#define VELUNOR_PACK_NEON 1

// Sixteen packed pixels a step, from 32 source pixels (96 bytes): two
// de-interleaving loads split them into blue, green and red lanes, the
// even lanes of each pair (the pixels kept) are taken together, and two
// interleaving stores write the 48 bytes of each destination, blue green
// red for the preview and red green blue for the datagram. A row is eight
// steps exactly: nothing outside the source row is read, nothing past the
// destination rows written, and every value stays in a register. Without
// a preview only the datagram is written.
template <bool kPreview>
void PackFrameInterleaved(const std::uint8_t* frame, std::uint8_t* datagram,
                          std::uint8_t* preview) {
    constexpr int kSteps = PACKED_WIDTH / 16;
    static_assert(kSteps * 16 == PACKED_WIDTH);
    for (int k = 0; k < PACKED_HEIGHT; ++k) {
        const std::uint8_t* s = SourceRow(frame, k);
        std::uint8_t* d = DatagramRow(datagram, k);
        std::uint8_t* p = kPreview ? PreviewRow(preview, k) : nullptr;
        for (int step = 0; step < kSteps; ++step, s += 96, d += 48) {
            const uint8x16x3_t low = vld3q_u8(s);
            const uint8x16x3_t high = vld3q_u8(s + 48);
            const uint8x16_t blue = vuzp1q_u8(low.val[0], high.val[0]);
            const uint8x16_t green = vuzp1q_u8(low.val[1], high.val[1]);
            const uint8x16_t red = vuzp1q_u8(low.val[2], high.val[2]);
            if constexpr (kPreview) {
                vst3q_u8(p + 48 * step, uint8x16x3_t{{blue, green, red}});
            }
            vst3q_u8(d, uint8x16x3_t{{red, green, blue}});
        }
    }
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

PackWays ProcessorPackWays() {
    PackWays ways;
#ifdef VELUNOR_PACK_SHUFFLED
    ways.ssse3 = __builtin_cpu_supports("ssse3");
    ways.avx2 = __builtin_cpu_supports("avx2");
#endif
#ifdef VELUNOR_PACK_NEON
    ways.neon = true;
#endif
    return ways;
}

PackPath ChoosePackPath(PackWays ways) {
    return ways.avx2    ? PackPath::Avx2
           : ways.ssse3 ? PackPath::Ssse3
           : ways.neon  ? PackPath::Neon
                        : PackPath::Plain;
}

PackPath BestPackPath() {
    static const PackPath best = ChoosePackPath(ProcessorPackWays());
    return best;
}

namespace {

// The way's own function, with or without the preview; null when this
// processor or build lacks the way.
using PackFunction = void (*)(const std::uint8_t*, std::uint8_t*, std::uint8_t*);

PackFunction PackFunctionOf(PackPath path, bool preview) {
    [[maybe_unused]] static const PackWays ways = ProcessorPackWays();
    switch (path) {
        case PackPath::Plain:
            return PackFramePlain;
#ifdef VELUNOR_PACK_SHUFFLED
        case PackPath::Ssse3:
            return !ways.ssse3 ? nullptr
                   : preview   ? PackFrameShuffled<true>
                               : PackFrameShuffled<false>;
        case PackPath::Avx2:
            return !ways.avx2 ? nullptr : preview ? PackFrameWide<true> : PackFrameWide<false>;
#endif
#ifdef VELUNOR_PACK_NEON
        case PackPath::Neon:
            return preview ? PackFrameInterleaved<true> : PackFrameInterleaved<false>;
#endif
        default:
            return nullptr;
    }
}

}  // namespace

bool PackFrameWith(PackPath path, const std::uint8_t* frame, std::uint8_t* datagram,
                   std::uint8_t* previewBits) {
    const PackFunction pack = PackFunctionOf(path, previewBits != nullptr);
    if (pack == nullptr) {
        return false;
    }
    pack(frame, datagram, previewBits);
    return true;
}

void PackFrame(const std::uint8_t* frame, std::uint8_t* datagram, std::uint8_t* previewBits) {
    static const PackFunction withPreview = PackFunctionOf(BestPackPath(), true);
    static const PackFunction datagramOnly = PackFunctionOf(BestPackPath(), false);
    (previewBits != nullptr ? withPreview : datagramOnly)(frame, datagram, previewBits);
}

}  // namespace velunor
