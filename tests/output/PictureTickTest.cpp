// Ticks with the window's tick memory: the pack and the paint happen once
// per picture of the frame store, the send on every tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "TickRig.h"
#include "platform/win/Pump.h"
#include "tests/kit/LoopbackViewer.h"
#include "tests/kit/RelayHost.h"

namespace {

using namespace std::chrono_literals;
using outtest::Reference;
using testkit::LoopbackViewer;
using testkit::RelayHost;

class PictureTick : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.created);
        ASSERT_TRUE(relay.StartOnFreePort());
        rig.FillRandom(21);
        rig.store.m_nPicture = 1;
        ASSERT_TRUE(outtest::JoinRegistered(viewer, relay.tcpPort(), [&] { Tick(); }));
        viewer.Drain();
    }

    void Tick() {
        velunor::RunFrameTick(&rig.store, rig.datagram.data(), rig.preview, relay.relayEndpoint(),
                              rig.Control(), &memory);
    }

    // A picture that differs from the store's, written as a camera would
    // write it, but without a new number; and the preview's pixels spoilt,
    // so that a paint would show.
    void ChangeBytesBehindTheNumber(std::uint32_t seed) {
        rig.FillRandom(seed);
        std::fill(rig.preview.m_pBits, rig.preview.m_pBits + outtest::kPreviewBytes, 0x5A);
    }

    // A new geometry and buffer, as the renderer publishes a new type.
    void Publish(std::uint8_t* pixels, int width, int height, std::uint64_t picture) {
        rig.store.m_pFrame = pixels;
        rig.store.m_nFrameWidth = width;
        rig.store.m_nFrameHeight = height;
        rig.store.m_nFrameStride = 3 * width;
        rig.store.m_nPicture = picture;
    }

    std::vector<std::uint32_t> Shown() const {
        const win::Surface& s = rig.ControlSurface();
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < 120; ++y) {
            pixels.insert(pixels.end(), s.Row(y), s.Row(y) + 128);
        }
        return pixels;
    }

    outtest::TickRig rig;
    RelayHost relay;
    LoopbackViewer viewer;
    velunor::FrameTickMemory memory;
};

TEST_F(PictureTick, AnUnchangedNumberIsSentAgainWithoutPackOrPaint) {
    const Reference first(rig.frame);
    ASSERT_EQ(Shown(), first.screen);
    ChangeBytesBehindTheNumber(22);
    for (int i = 0; i < 3; ++i) {
        Tick();
        EXPECT_EQ(viewer.Receive(2000ms), first.datagram) << i;  // sent on every tick
        EXPECT_EQ(Shown(), first.screen) << i;                   // not painted again
    }
    EXPECT_EQ(viewer.Drain(), 0);

    rig.store.m_nPicture = 2;  // the renderer's word that the bytes are new
    Tick();
    const Reference second(rig.frame);
    EXPECT_EQ(viewer.Receive(2000ms), second.datagram);
    EXPECT_EQ(rig.PreviewBytes(), second.preview);
    EXPECT_EQ(Shown(), second.screen);
}

// The tick says whether it packed, and the memory keeps the arrival time of
// the picture it packed and the time of the pack, for the phase rule.
TEST_F(PictureTick, TheMemoryKeepsThePackedPicturesTime) {
    rig.store.m_nPicture = 2;
    rig.store.m_nPictureTimeNs = 5'000'000'000;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(velunor::RunFrameTick(&rig.store, rig.datagram.data(), rig.preview,
                                      relay.relayEndpoint(), rig.Control(), &memory));
    EXPECT_EQ(memory.picture, 2u);
    EXPECT_EQ(memory.pictureTimeNs, 5'000'000'000);
    const std::int64_t packed = memory.packedTimeNs;
    EXPECT_GE(
        packed,
        std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
    EXPECT_LE(packed, std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());

    rig.store.m_nPictureTimeNs = 6'000'000'000;  // a time without a new number
    EXPECT_FALSE(velunor::RunFrameTick(&rig.store, rig.datagram.data(), rig.preview,
                                       relay.relayEndpoint(), rig.Control(), &memory));
    EXPECT_EQ(memory.pictureTimeNs, 5'000'000'000);
    EXPECT_EQ(memory.packedTimeNs, packed);  // nothing packed

    rig.store.m_nPicture = 3;
    EXPECT_TRUE(velunor::RunFrameTick(&rig.store, rig.datagram.data(), rig.preview,
                                      relay.relayEndpoint(), rig.Control(), &memory));
    EXPECT_EQ(memory.pictureTimeNs, 6'000'000'000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(viewer.Receive(2000ms).empty()) << i;  // sent on every tick all the same
    }
}

TEST_F(PictureTick, ANewPictureAfterAFormatChangeIsPackedAgain) {
    // Another size (nothing sent), then back to 320 by 240 with a zeroed
    // buffer, each with a new number, as the renderer publishes a new type.
    std::vector<std::uint8_t> big(640 * 480 * 3, 0x33);
    std::vector<std::uint8_t> zeroed(outtest::kFrameBytes, 0);
    Publish(big.data(), 640, 480, 2);
    Tick();
    EXPECT_TRUE(viewer.Receive(20ms).empty());

    Publish(zeroed.data(), 320, 240, 3);
    Tick();
    const Reference black(zeroed);
    EXPECT_EQ(viewer.Receive(2000ms), black.datagram);
    EXPECT_EQ(Shown(), black.screen);
}

TEST_F(PictureTick, AnotherStoreOrDatagramIsPackedEvenAtTheSameNumber) {
    outtest::TickRig other;
    other.FillRandom(23);
    other.store.m_nPicture = rig.store.m_nPicture;
    velunor::RunFrameTick(&other.store, rig.datagram.data(), rig.preview, relay.relayEndpoint(),
                          rig.Control(), &memory);
    EXPECT_EQ(viewer.Receive(2000ms), Reference(other.frame).datagram);

    std::vector<std::uint8_t> second(velunor::FRAME_BYTES, 0);
    velunor::RunFrameTick(&other.store, second.data(), rig.preview, relay.relayEndpoint(),
                          rig.Control(), &memory);
    EXPECT_EQ(second, Reference(other.frame).datagram);
    EXPECT_EQ(viewer.Receive(2000ms), second);
}

TEST_F(PictureTick, AStoreThatNumbersNothingIsPackedEveryTick) {
    rig.store.m_nPicture = 0;
    for (std::uint32_t seed : {24u, 25u}) {
        ChangeBytesBehindTheNumber(seed);
        Tick();
        const Reference ref(rig.frame);
        EXPECT_EQ(viewer.Receive(2000ms), ref.datagram) << seed;
        EXPECT_EQ(Shown(), ref.screen) << seed;
    }
}

TEST_F(PictureTick, AnotherControlIsPaintedOnceAtTheSameNumber) {
    outtest::TickRig other;  // its control has never been drawn on
    ASSERT_NE(other.ControlSurface().Pixel(0, 0), Reference(rig.frame).screen[0]);
    velunor::RunFrameTick(&rig.store, rig.datagram.data(), rig.preview, relay.relayEndpoint(),
                          other.Control(), &memory);
    EXPECT_EQ(viewer.Receive(2000ms), Reference(rig.frame).datagram);
    EXPECT_EQ(other.ControlSurface().Pixel(0, 0), Reference(rig.frame).screen[0]);
}

}  // namespace
