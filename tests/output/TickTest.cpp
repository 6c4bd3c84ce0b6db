// Whole ticks with a relay endpoint on loopback and registered viewers:
// what is sent, what is painted, and what a tick leaves alone.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TickRig.h"
#include "platform/win/Pump.h"
#include "tests/kit/LoopbackViewer.h"
#include "tests/kit/RelayHost.h"

namespace {

using namespace std::chrono_literals;
using outtest::Reference;
using outtest::TickRig;
using testkit::LoopbackViewer;
using testkit::RelayHost;

// Colour of a control pixel that no tick has painted, in the same 0x00RRGGBB form as
// Reference::screen; the tests that expect no painting compare against it.
constexpr std::uint32_t kBackground = 0x00F0F0F0;

// The store, bitmap and control come from the rig and the endpoint from the relay host, so a test
// can swap in a second rig and still send to the same viewers.
class TickOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.created);
        ASSERT_TRUE(relay.StartOnFreePort());
        // Random bytes make a swapped channel, a shifted column or a flipped row show up as a
        // mismatch, which a uniform picture would hide.
        rig.FillRandom(3);
    }

    void Tick() { rig.Tick(relay.relayEndpoint()); }

    // Joins a viewer and ticks until the relay has taken its registration,
    // then empties the sockets of every viewer joined so far.
    void JoinRegistered(LoopbackViewer& viewer) {
        // The ticks that register this viewer also send to those joined earlier, so all of them
        // have leftovers afterwards. Without the drain below, a test's first Receive could return
        // a picture from before its own tick.
        ASSERT_TRUE(outtest::JoinRegistered(viewer, relay.tcpPort(), [&] { Tick(); }));
        joined.push_back(&viewer);
        for (const LoopbackViewer* v : joined) {
            v->Drain();
        }
    }

    // Copies the control's pixels row by row from the top, so a later tick cannot change the
    // snapshot.
    std::vector<std::uint32_t> Shown() const {
        const win::Surface& s = rig.ControlSurface();
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < s.Height(); ++y) {
            pixels.insert(pixels.end(), s.Row(y), s.Row(y) + s.Width());
        }
        return pixels;
    }

    TickRig rig;
    RelayHost relay;
    // Borrowed pointers to viewers that are locals of the test body; they are followed only inside
    // JoinRegistered, while those locals are alive.
    std::vector<const LoopbackViewer*> joined;
};

TEST_F(TickOnLoopback, RegisteredViewersGetTheWholeDatagram) {
    LoopbackViewer first, second;
    JoinRegistered(first);
    JoinRegistered(second);
    // A new picture after both joins, so a datagram left over from joining could not pass for this
    // tick's.
    rig.FillRandom(4);
    Tick();
    const Reference ref(rig.frame);
    for (const LoopbackViewer* viewer : {&first, &second}) {
        const std::vector<std::uint8_t> got = viewer->Receive(2000ms);
        // 120 packed rows of 384 bytes make 46080; the remaining 3072 bytes stay zero in the
        // reference and are compared too.
        ASSERT_EQ(got.size(), std::size_t{49152});
        EXPECT_EQ(got, ref.datagram);
        EXPECT_EQ(viewer->Drain(), 0);  // one datagram per tick
    }
}

TEST_F(TickOnLoopback, TicksWithoutANewFrameSendIdenticalDatagrams) {
    LoopbackViewer viewer;
    JoinRegistered(viewer);
    Tick();
    Tick();
    const std::vector<std::uint8_t> a = viewer.Receive(2000ms);
    const std::vector<std::uint8_t> b = viewer.Receive(2000ms);
    ASSERT_EQ(a.size(), std::size_t{49152});
    EXPECT_EQ(a, b);
}

TEST_F(TickOnLoopback, WithoutUsablePixelsNothingIsSentAndThePreviewStays) {
    LoopbackViewer viewer;
    JoinRegistered(viewer);
    Tick();
    ASSERT_EQ(viewer.Receive(2000ms).size(), std::size_t{49152});
    // Snapshots of the last good tick; every case below must leave all three as they are.
    const std::vector<std::uint8_t> datagram = rig.datagram;
    const std::vector<std::uint8_t> preview = rig.PreviewBytes();
    const std::vector<std::uint32_t> shown = Shown();

    media::CCritSec* const lock = &rig.lock;
    struct Case {
        const char* what;
        std::uint8_t* frame;
        int width, height;
        media::CCritSec* lock;
    };
    const Case cases[] = {
        {"no pixels yet", nullptr, 320, 240, lock},
        {"no lock yet", rig.frame.data(), 320, 240, nullptr},
        {"one column more", rig.frame.data(), 321, 240, lock},
        {"one row fewer", rig.frame.data(), 320, 239, lock},
        {"another size", rig.frame.data(), 160, 120, lock},
    };
    rig.FillRandom(5);  // a different picture that must not come out
    for (const Case& c : cases) {
        // Each case sets all four fields, so nothing carries over from the case before and just
        // one condition is wrong at a time.
        rig.store.m_pFrame = c.frame;
        rig.store.m_nFrameWidth = c.width;
        rig.store.m_nFrameHeight = c.height;
        rig.store.m_pFrameLock = c.lock;
        Tick();
        EXPECT_TRUE(viewer.Receive(20ms).empty()) << c.what;
        EXPECT_EQ(rig.datagram, datagram) << c.what;
        EXPECT_EQ(rig.PreviewBytes(), preview) << c.what;
        EXPECT_EQ(Shown(), shown) << c.what;
    }
    // No frame store at all: the same.
    velunor::RunFrameTick(nullptr, rig.datagram.data(), rig.preview, relay.relayEndpoint(),
                          rig.Control());
    EXPECT_TRUE(viewer.Receive(20ms).empty());
    EXPECT_EQ(Shown(), shown);
}

TEST_F(TickOnLoopback, WithoutRegisteredViewerPacksAndPaintsAndSendsNothing) {
    LoopbackViewer connectedOnly;
    ASSERT_TRUE(connectedOnly.Connect(relay.tcpPort()));
    LoopbackViewer unregistered;
    ASSERT_TRUE(unregistered.Connect(relay.tcpPort()));
    // A datagram socket that never registered.
    ASSERT_TRUE(unregistered.OpenDatagramSocket());
    // Runs the message loop so the two connections can be taken up before the tick; otherwise the
    // test might only cover a relay with no clients.
    win::PumpFor(20ms);
    Tick();
    const Reference ref(rig.frame);
    EXPECT_EQ(rig.datagram, ref.datagram);
    EXPECT_EQ(rig.PreviewBytes(), ref.preview);
    // Packed pixel (5, 5) is picture pixel (42, 10), since 32 + 2 * 5 = 42 and 2 * 5 = 10.
    EXPECT_EQ(rig.ControlSurface().Pixel(5, 5), ref.screen[128 * 5 + 5]);
    EXPECT_TRUE(unregistered.Receive(50ms).empty());
}

TEST_F(TickOnLoopback, FailedPreviewStillSendsAndPaintsNothing) {
    LoopbackViewer viewer;
    JoinRegistered(viewer);
    // A second window whose control has never been drawn on.
    TickRig fresh;
    // The rig's constructor already made a usable bitmap; this failing call at 8 bits must leave
    // the tick with nothing to paint from.
    EXPECT_FALSE(fresh.preview.Create(nullptr, 128, 120, 8));
    fresh.FillRandom(6);
    fresh.Tick(relay.relayEndpoint());
    const std::vector<std::uint8_t> got = viewer.Receive(2000ms);
    EXPECT_EQ(got, Reference(fresh.frame).datagram);
    const std::vector<std::uint32_t> background(128 * 127, kBackground);
    const win::Surface& s = fresh.ControlSurface();
    for (int y = 0; y < s.Height(); ++y) {
        for (int x = 0; x < s.Width(); ++x) {
            ASSERT_EQ(s.Pixel(x, y), kBackground) << x << "," << y;
        }
    }
}

TEST_F(TickOnLoopback, PreviewOfAnotherGeometryIsNeitherFilledNorPainted) {
    // The packer writes 128 by 120 pixels of 3 bytes: a smaller bitmap would
    // be written past its end, so the tick leaves it alone.
    LoopbackViewer viewer;
    JoinRegistered(viewer);
    TickRig other;
    ASSERT_TRUE(other.preview.Create(nullptr, 64, 60, 24));
    // A marker value: any byte the packer wrote would almost surely differ from it somewhere in
    // the 11520 bytes, a quarter of the 46080 it fills in a full-size preview.
    std::fill(other.preview.m_pBits, other.preview.m_pBits + 64 * 60 * 3, 0x77);
    other.FillRandom(8);
    other.Tick(relay.relayEndpoint());
    EXPECT_EQ(viewer.Receive(2000ms), Reference(other.frame).datagram);
    for (int i = 0; i < 64 * 60 * 3; ++i) {
        ASSERT_EQ(other.preview.m_pBits[i], 0x77);
    }
    EXPECT_EQ(other.ControlSurface().Pixel(0, 0), kBackground);
}

TEST_F(TickOnLoopback, MissingPreviewControlSkipsOnlyThePainting) {
    LoopbackViewer viewer;
    JoinRegistered(viewer);
    // Kept from before the window is destroyed, because a lookup by id finds nothing afterwards.
    const win::HWND control = rig.Control();
    ASSERT_TRUE(win::DestroyWindow(control));
    ASSERT_EQ(rig.Control(), nullptr);
    rig.FillRandom(9);
    Tick();  // looks the control up: none
    velunor::RunFrameTick(&rig.store, rig.datagram.data(), rig.preview, relay.relayEndpoint(),
                          control);  // the stale handle
    const Reference ref(rig.frame);
    // One datagram from each of the two ticks, both of the same picture.
    EXPECT_EQ(viewer.Receive(2000ms), ref.datagram);
    EXPECT_EQ(viewer.Receive(2000ms), ref.datagram);
    EXPECT_EQ(rig.PreviewBytes(), ref.preview);
}

TEST_F(TickOnLoopback, TicksAllocateNothing) {
    LoopbackViewer viewer;
    JoinRegistered(viewer);
    Tick();  // the first use of the drawing tables may grow them
    // Takes away the warm-up tick's datagram, so the count at the end is that of the measured
    // ticks alone.
    viewer.Drain();
    outtest::StartCountingAllocations();
    for (int i = 0; i < 10; ++i) {
        Tick();
    }
    const long allocations = outtest::StopCountingAllocations();
    EXPECT_EQ(allocations, 0);
    // Ten datagrams show that the measured ticks did their sending; ticks that returned early
    // would also have allocated nothing.
    EXPECT_EQ(viewer.Drain(), 10);
}

}  // namespace
