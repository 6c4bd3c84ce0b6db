// The packer's byte mapping, through whole ticks with no endpoint.

#include <gtest/gtest.h>

#include "TickRig.h"

namespace {

using outtest::kPreviewBytes;
using outtest::Reference;
using outtest::StoreByte;
using outtest::TickRig;

struct MappedPixel {
    const char* name;
    int store;     // first byte (blue) of the pixel in the frame store
    int datagram;  // first byte (red) of the packed pixel in the datagram
    int preview;   // first byte (blue) of the packed pixel in the preview
};

class PackMapping : public ::testing::TestWithParam<MappedPixel> {};

// One pixel stored as 10 20 30 comes out as 30 20 10 in the datagram and as
// 10 20 30 in the preview, at the listed places, and nowhere else.
TEST_P(PackMapping, StoredPixelLandsAtItsPlaces) {
    const MappedPixel& c = GetParam();
    TickRig rig;
    ASSERT_TRUE(rig.created);
    rig.frame[c.store] = 0x10;
    rig.frame[c.store + 1] = 0x20;
    rig.frame[c.store + 2] = 0x30;
    rig.Tick();
    for (int i = 0; i < velunor::FRAME_BYTES; ++i) {
        const int expected = i == c.datagram       ? 0x30
                             : i == c.datagram + 1 ? 0x20
                             : i == c.datagram + 2 ? 0x10
                                                   : 0;
        ASSERT_EQ(rig.datagram[i], expected) << "datagram byte " << i;
    }
    for (int i = 0; i < kPreviewBytes; ++i) {
        const int expected = i == c.preview       ? 0x10
                             : i == c.preview + 1 ? 0x20
                             : i == c.preview + 2 ? 0x30
                                                  : 0;
        ASSERT_EQ(rig.preview.m_pBits[i], expected) << "preview byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corners, PackMapping,
    ::testing::Values(
        // Picture pixel (32, 0): datagram bytes 0..2 are store bytes 229538..229536.
        MappedPixel{"TopLeftOfCrop", 229536, 0, 45696},
        // Picture pixel (286, 238): datagram bytes 46077..46079 are store bytes 1820..1818.
        MappedPixel{"BottomRightOfCrop", 1818, 46077, 381},
        // Packed (0, 119): the bottom row, preview byte 0.
        MappedPixel{"BottomLeftOfCrop", 1056, 45696, 0},
        // Packed (127, 0): the top row, preview byte 46077.
        MappedPixel{"TopRightOfCrop", 230298, 381, 46077},
        // Packed (5, 7): picture pixel (42, 14).
        MappedPixel{"Inside", StoreByte(42, 14), 384 * 7 + 15, 384 * 112 + 15}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Pack, WholeFrameMatchesTheReference) {
    TickRig rig;
    ASSERT_TRUE(rig.created);
    for (std::uint32_t seed : {1u, 2u}) {
        rig.FillRandom(seed);
        rig.Tick();
        const Reference ref(rig.frame);
        ASSERT_EQ(rig.datagram, ref.datagram) << "seed " << seed;
        ASSERT_EQ(rig.PreviewBytes(), ref.preview) << "seed " << seed;
        // The control shows the packed picture upright at its top left corner;
        // its last rows keep their background.
        const win::Surface& shown = rig.ControlSurface();
        for (int k = 0; k < 120; ++k) {
            for (int m = 0; m < 128; ++m) {
                ASSERT_EQ(shown.Pixel(m, k), ref.screen[128 * k + m]) << m << "," << k;
            }
        }
        for (int k = 120; k < 127; ++k) {
            ASSERT_EQ(shown.Pixel(0, k), 0x00F0F0F0u);
        }
    }
}

TEST(Pack, DroppedPixelsNeverReachTheOutput) {
    TickRig rig;
    ASSERT_TRUE(rig.created);
    rig.FillRandom(7);
    rig.Tick();
    const std::vector<std::uint8_t> datagram = rig.datagram;
    const std::vector<std::uint8_t> preview = rig.PreviewBytes();

    // Every picture pixel that is not sampled: the 32 columns on each side,
    // the odd columns, the odd rows counted from the top (the even stored
    // rows). Changed all at once, in two different ways.
    int dropped = 0;
    for (std::uint8_t change : {std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                const bool sampled = x >= 32 && x < 288 && x % 2 == 0 && y % 2 == 0;
                if (!sampled) {
                    for (int i = 0; i < 3; ++i) {
                        rig.frame[StoreByte(x, y) + i] ^= change;
                    }
                    ++dropped;
                }
            }
        }
        rig.Tick();
        EXPECT_EQ(rig.datagram, datagram);
        EXPECT_EQ(rig.PreviewBytes(), preview);
    }
    EXPECT_EQ(dropped, 2 * (320 * 240 - 128 * 120));
}

TEST(Pack, TailOfTheDatagramIsNeverWritten) {
    TickRig rig;
    ASSERT_TRUE(rig.created);
    std::fill(rig.frame.begin(), rig.frame.end(), 0xFF);
    rig.Tick();
    for (int i = 46080; i < velunor::FRAME_BYTES; ++i) {
        ASSERT_EQ(rig.datagram[i], 0) << "byte " << i;
    }
    // Whatever lies there stays: the tick writes bytes 0 to 46079 only.
    std::fill(rig.datagram.begin() + 46080, rig.datagram.end(), 0xAB);
    rig.Tick();
    for (int i = 46080; i < velunor::FRAME_BYTES; ++i) {
        ASSERT_EQ(rig.datagram[i], 0xAB) << "byte " << i;
    }
    EXPECT_EQ(rig.datagram[46079], 0xFF);
}

TEST(Pack, BothPackersWithAndWithoutPreviewMatchTheReference) {
    // The tick's packer uses byte shuffles where the processor has them; the
    // plain one is what runs elsewhere. Each must give the reference bytes.
    using Packer = void (*)(const std::uint8_t*, std::uint8_t*, std::uint8_t*);
    const struct {
        const char* name;
        Packer pack;
    } packers[] = {{"PackFrame", velunor::PackFrame}, {"PackFramePlain", velunor::PackFramePlain}};
    TickRig rig;
    rig.FillRandom(11);
    const Reference ref(rig.frame);
    for (const auto& packer : packers) {
        for (bool withPreview : {true, false}) {
            std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
            std::vector<std::uint8_t> preview(kPreviewBytes, 0);
            packer.pack(rig.frame.data(), datagram.data(), withPreview ? preview.data() : nullptr);
            EXPECT_EQ(datagram, ref.datagram) << packer.name << " preview " << withPreview;
            if (withPreview) {
                EXPECT_EQ(preview, ref.preview) << packer.name;
            }
        }
    }
}

}  // namespace
