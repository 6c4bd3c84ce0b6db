// The frame datagrams of the test camera's ramp, byte for byte: every way
// of the packer this processor has gives the plain way's bytes, and the
// plain way's bytes have the digests written here, which were taken on
// x86-64 and hold on every processor the suite runs on (arm64 too, where
// the NEON way packs). Needs the packer and the pattern alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "output/FramePacker.h"
#include "platform/media/Pattern.h"
#include "tests/output/PackReference.h"

namespace {

using velunor::PackPath;

// 64-bit FNV-1a: enough to tell two 49152-byte datagrams apart, and simple
// enough to be the same everywhere.
std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3ULL;
    }
    return hash;
}

// The whole datagram as it goes out (46080 picture bytes, then zeros), and
// the preview, for ramp frame `number` packed along `path`.
struct Packed {
    std::vector<std::uint8_t> datagram = std::vector<std::uint8_t>(velunor::FRAME_BYTES, 0);
    std::vector<std::uint8_t> preview = std::vector<std::uint8_t>(outtest::kPreviewBytes, 0);
    bool done = false;
};

std::vector<std::uint8_t> RampFrame(std::uint64_t number) {
    std::vector<std::uint8_t> frame(outtest::kFrameBytes);
    media::DrawPatternRgb24(media::Pattern::Ramp, 320, 240, number, frame.data());
    return frame;
}

Packed PackAlong(PackPath path, const std::vector<std::uint8_t>& frame) {
    Packed packed;
    packed.done =
        velunor::PackFrameWith(path, frame.data(), packed.datagram.data(), packed.preview.data());
    return packed;
}

struct RampCase {
    std::uint64_t frame;   // the ramp's frame number (blue = number mod 256)
    std::uint64_t digest;  // FNV-1a of the 49152-byte datagram
};

// Taken from the plain way on x86-64 (and checked against the reference
// built from the picture coordinates below).
constexpr RampCase kRamps[] = {
    {0, 0x2471d47f43137925ULL},
    {1, 0xc1755b2f8081ad25ULL},
    {200, 0x9aa479f8d9069f25ULL},
    {511, 0x3a10d99dba86a525ULL},
};

TEST(RampDatagrams, EveryWayGivesTheSameBytesAsOnEveryProcessor) {
    for (const RampCase& c : kRamps) {
        const std::vector<std::uint8_t> frame = RampFrame(c.frame);
        const Packed plain = PackAlong(PackPath::Plain, frame);
        ASSERT_TRUE(plain.done);
        const outtest::Reference ref(frame);
        ASSERT_EQ(plain.datagram, ref.datagram) << "frame " << c.frame;
        // Red = x mod 256, green = y, blue = frame number, top row first.
        EXPECT_EQ(int{plain.datagram[0]}, 32);
        EXPECT_EQ(int{plain.datagram[3 * 127]}, (32 + 2 * 127) % 256);
        EXPECT_EQ(int{plain.datagram[384 * 119 + 1]}, 238);
        EXPECT_EQ(int{plain.datagram[2]}, static_cast<int>(c.frame % 256));
        EXPECT_EQ(Fnv1a(plain.datagram), c.digest)
            << "frame " << c.frame << ": 0x" << std::hex << Fnv1a(plain.datagram);
        for (PackPath path : {PackPath::Ssse3, PackPath::Avx2, PackPath::Neon}) {
            const Packed packed = PackAlong(path, frame);
            std::vector<std::uint8_t> alone(velunor::FRAME_BYTES, 0);  // no preview, as headless
            if (packed.done) {
                ASSERT_TRUE(velunor::PackFrameWith(path, frame.data(), alone.data(), nullptr));
                EXPECT_EQ(alone, plain.datagram)
                    << "way " << static_cast<int>(path) << " without preview, frame " << c.frame;
                EXPECT_EQ(packed.datagram, plain.datagram)
                    << "way " << static_cast<int>(path) << ", frame " << c.frame;
                EXPECT_EQ(packed.preview, plain.preview)
                    << "way " << static_cast<int>(path) << ", frame " << c.frame;
            }
        }
        std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
        std::vector<std::uint8_t> preview(outtest::kPreviewBytes, 0);
        velunor::PackFrame(frame.data(), datagram.data(), preview.data());
        EXPECT_EQ(datagram, plain.datagram) << "PackFrame's way, frame " << c.frame;
        std::vector<std::uint8_t> alone(velunor::FRAME_BYTES, 0);
        velunor::PackFrame(frame.data(), alone.data(), nullptr);
        EXPECT_EQ(alone, plain.datagram) << "PackFrame's way without preview, frame " << c.frame;
    }
}

}  // namespace
