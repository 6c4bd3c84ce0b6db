// The viewer against the real relay on 127.0.0.1: the slot from the hello,
// the registration the relay accepts, the ramp pictures, the full house and
// the relay going away. The relay runs on this thread's message loop (pumped
// by the tests); each viewer on a thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/win/Pump.h"
#include "tests/faults/kit/Sanitizers.h"
#include "tests/kit/CameraChain.h"
#include "tests/kit/RelayHost.h"
#include "tests/kit/Viewers.h"
#include "tools/viewer/lib/ClientThread.h"

using namespace std::chrono_literals;
using testkit::CameraChain;
using testkit::RelayHost;
using viewer::ClientThread;
using viewer::Phase;

namespace {

class RealRelay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(camera.Start(60));
        StartRelay(0);
    }

    void StartRelay(std::uint16_t port) {
        rig = std::make_unique<RelayHost>(RelayHost::Window::WithPreview);
        ASSERT_TRUE(port != 0 ? rig->Start(port) : rig->StartOnFreePort());
        rig->UseFrameTick(camera.store());
        rig->StartTicks();
    }

    std::unique_ptr<ClientThread> NewViewer() {
        viewer::ClientOptions options;
        options.host = "127.0.0.1";
        options.port = rig->tcpPort();
        options.slotGrace = 200ms;
        options.reconnectInterval = 100ms;
        auto v = std::make_unique<ClientThread>(options);
        EXPECT_TRUE(v->Start());
        return v;
    }

    // Runs the relay's messages until `done` holds. The condition is looked
    // at every few milliseconds, also when no message comes (the viewers'
    // state changes on their own threads).
    static bool Pump(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            win::PumpFor(5ms);
        }
        return true;
    }

    static std::function<bool()> InPhase(const ClientThread& v, Phase phase) {
        return [&v, phase] { return v.Snapshot().phase == phase; };
    }

    CameraChain camera;
    std::unique_ptr<RelayHost> rig;
};

// Checks the ramp: packed pixel (m, k) has red 32 + 2m, green 2k and one
// blue (the camera's frame number mod 256) over the whole picture.
::testing::AssertionResult IsRamp(const std::array<std::uint8_t, viewer::kPictureBytes>& p) {
    const std::uint8_t blue = p[2];
    for (int k = 0; k < viewer::kPictureHeight; ++k) {
        for (int m = 0; m < viewer::kPictureWidth; ++m) {
            const std::uint8_t* px = &p[3 * (viewer::kPictureWidth * k + m)];
            if (px[0] != ((32 + 2 * m) & 0xFF) || px[1] != 2 * k || px[2] != blue) {
                return ::testing::AssertionFailure()
                       << "pixel " << m << "," << k << " is " << int{px[0]} << " " << int{px[1]}
                       << " " << int{px[2]};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(RealRelay, ViewersGetSlotsInOrderAndTheRampPictures) {
    auto first = NewViewer();
    ASSERT_TRUE(Pump(InPhase(*first, Phase::Receiving)));
    auto second = NewViewer();
    ASSERT_TRUE(Pump(InPhase(*second, Phase::Receiving)));
    EXPECT_EQ(first->Snapshot().slot, 0);
    EXPECT_EQ(second->Snapshot().slot, 1);

    // Several camera frames: the picture is the ramp each time, and its
    // blue value moves on with the camera.
    std::array<std::uint8_t, viewer::kPictureBytes> picture{};
    std::uint64_t serial = 0;
    std::vector<int> blues;
    ASSERT_TRUE(Pump([&] {
        if (second->CopyPicture(picture, serial)) {
            // Until the camera's first frame reaches the store, the relay
            // sends the store's zeros: those pictures come before the ramp.
            const bool zero =
                std::all_of(picture.begin(), picture.end(), [](std::uint8_t b) { return b == 0; });
            if (zero && blues.empty()) {
                return false;
            }
            EXPECT_TRUE(IsRamp(picture));
            blues.push_back(picture[2]);
        }
        return blues.size() >= 4;
    }));
    for (std::size_t i = 1; i < blues.size(); ++i) {
        const int step = (blues[i] - blues[i - 1] + 256) % 256;
        EXPECT_TRUE(step >= 1 && step <= 16)
            << "blue went from " << blues[i - 1] << " to " << blues[i];
    }
    const auto stats = second->Snapshot().stats;
    EXPECT_GT(stats.frames, stats.pictures) << "ticks outpace the camera: pictures repeat";
    EXPECT_EQ(stats.ignored, 0U);
    EXPECT_EQ(stats.bytes, stats.frames * viewer::kFrameBytes);
}

TEST_F(RealRelay, ANinthViewerWaitsForAFreeSlotAndThenReceives) {
    std::vector<std::unique_ptr<ClientThread>> viewers;
    for (int i = 0; i < 8; ++i) {
        viewers.push_back(NewViewer());
        ASSERT_TRUE(Pump(InPhase(*viewers.back(), Phase::Receiving))) << "viewer " << i;
    }
    auto ninth = NewViewer();
    ASSERT_TRUE(Pump(InPhase(*ninth, Phase::WaitingForSlot)));
    win::PumpFor(300ms);
    EXPECT_EQ(ninth->Snapshot().phase, Phase::WaitingForSlot);
    EXPECT_EQ(ninth->Snapshot().stats.frames, 0U);

    viewers[3]->Stop();  // slot 3 frees when its connection closes
    viewers[3].reset();
    ASSERT_TRUE(Pump(InPhase(*ninth, Phase::Receiving)));
    EXPECT_EQ(ninth->Snapshot().slot, 3);
}

TEST_F(RealRelay, AViewerComesBackWhenTheRelayRestarts) {
    auto v = NewViewer();
    ASSERT_TRUE(Pump(InPhase(*v, Phase::Receiving)));
    const std::uint16_t port = rig->tcpPort();

    rig.reset();  // the endpoint closes every viewer connection
    ASSERT_TRUE(Pump(InPhase(*v, Phase::Retrying)));
    EXPECT_EQ(v->Snapshot().error, "the server closed the connection");

    StartRelay(port);
    const auto before = v->Snapshot().stats;
    ASSERT_TRUE(Pump([&] { return v->Snapshot().stats.frames > before.frames; }));
    EXPECT_EQ(v->Snapshot().phase, Phase::Receiving);
    EXPECT_EQ(v->Snapshot().slot, 0);
    EXPECT_EQ(v->Snapshot().stats.connections, 2U);
}

TEST_F(RealRelay, AViewerWhoseFramesWereMovedGetsThemBackWithinTwoSeconds) {
    auto v = NewViewer();
    ASSERT_TRUE(Pump(InPhase(*v, Phase::Receiving)));
    const int slot = v->Snapshot().slot;

    // A registration for the viewer's slot from another port of its host
    // (a forged one, or the viewer's NAT mapping that changed) moves the frames.
    testkit::UdpViewer other;
    ASSERT_TRUE(other.Open());
    const auto receivedOther = [&] { return other.Drain(); };
    ASSERT_TRUE(other.Register(rig->tcpPort(), slot));
    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(Pump([&] { return receivedOther() > 0; })) << "the frames did not move";

    // The viewer's own registration, repeated while it streams, brings them back.
    std::uint64_t framesThen = v->Snapshot().stats.frames;
    win::PumpFor(30ms);
    receivedOther();
    framesThen = v->Snapshot().stats.frames;
    ASSERT_TRUE(Pump([&] { return v->Snapshot().stats.frames >= framesThen + 3; }));
    const auto back = std::chrono::steady_clock::now();
    // 2 s, and the time a loaded machine takes to run the viewer's timer and
    // the relay's handler (more under a sanitizer).
    EXPECT_LE(back - moved, velunor::faults::kUnderSanitizer ? 3000ms : 2200ms)
        << "the viewer's frames came back late";
    win::PumpFor(50ms);
    receivedOther();
    win::PumpFor(100ms);
    EXPECT_EQ(receivedOther(), 0) << "the frames still go to the other port";
}

}  // namespace
