#pragma once
// The packer: the middle of a 320 by 240 frame, point-sampled to 128 by 120
// pixels, written in one pass into the frame datagram and the preview pixels.
//
// Frame store bytes (blue, green, red; stored row 0 is the bottom row of the
// picture, rows of 960 bytes): picture pixel (x, y), y counted from the top,
// is at byte 960 * (239 - y) + 3x. Packed pixel (m, k) is picture pixel
// (CROP_LEFT + 2m, 2k):
// - in the datagram at byte 384k + 3m as red, green, blue, top row first;
// - in the preview (a bottom-up 24-bit DIB of 128 by 120, rows of 384 bytes)
//   at byte 3 * (128 * (119 - k) + m) as blue, green, red.

#include <cstdint>

namespace velunor {

inline constexpr int SOURCE_WIDTH = 320;   // the only frame width that is packed
inline constexpr int SOURCE_HEIGHT = 240;  // the only frame height that is packed
inline constexpr int CROP_LEFT = 32;       // picture columns dropped on the left
inline constexpr int PACKED_WIDTH = 128;
inline constexpr int PACKED_HEIGHT = 120;
inline constexpr int PACKED_BYTES = PACKED_WIDTH * PACKED_HEIGHT * 3;  // 46080

// Packs one frame of SOURCE_WIDTH by SOURCE_HEIGHT packed pixels. Writes
// bytes 0 to PACKED_BYTES - 1 of datagram and nothing after them; writes
// the PACKED_BYTES of previewBits unless it is null. Allocates nothing.
// Uses the processor's widest way (BestPackPath), with or without a preview.
void PackFrame(const std::uint8_t* frame, std::uint8_t* datagram, std::uint8_t* previewBits);
// The same, pixel by pixel, on any processor.
void PackFramePlain(const std::uint8_t* frame, std::uint8_t* datagram, std::uint8_t* previewBits);

// The packer's ways, each writing exactly the same bytes: pixel by pixel,
// four pixels a step with SSSE3 byte shuffles, eight a step with AVX2 (x86
// processors that have them), sixteen a step with NEON's interleaved loads
// and stores (every arm64 processor).
enum class PackPath { Plain, Ssse3, Avx2, Neon };
// Which vector ways a processor has.
struct PackWays {
    bool ssse3 = false;
    bool avx2 = false;
    bool neon = false;
};
// The ways this processor and build have: x86 asks the processor;
// arm64 always has NEON; any other processor has none.
PackWays ProcessorPackWays();
// The widest of the ways given: AVX2, else SSSE3, else NEON, else plain.
// The one place where the packer's way is chosen.
PackPath ChoosePackPath(PackWays ways);
// The way PackFrame takes on this processor (with a preview or without),
// picked once at run time: ChoosePackPath(ProcessorPackWays()).
PackPath BestPackPath();
// Packs along the given way, the preview too unless previewBits is null;
// false (nothing written) when this processor or build lacks the way.
bool PackFrameWith(PackPath path, const std::uint8_t* frame, std::uint8_t* datagram,
                   std::uint8_t* previewBits);

}  // namespace velunor
