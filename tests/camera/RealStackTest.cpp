// The program's capture graph with the real device enumerator, the real V4L2
// filter and the real libv4l2 against the test camera (velunor-fakecam): the
// frame store must hold the camera's picture, upright and in the right
// colours, for each kind of camera; and deleting the graph (what closing the
// main window does) must return promptly whatever the camera does.
//
// How close the store must be to the picture the camera sent:
// - BGR24: exact (libv4l2 passes it through, the filter turns it bottom-up).
// - YUYV (the camera sends full-range BT.601): within kYuyvLargest per
//   channel and kYuyvMean on average. libv4l2 converts with coefficients
//   of its own (2.016 for blue where BT.601 has 1.772, ...): saturated blue
//   comes out 26 too bright; the mean is 5.1 (measured).
// - MJPEG: against the same JPEG decoded by libjpeg-turbo here: exact
//   (libv4l2 decodes with libjpeg-turbo's default settings too).
// The band with the frame number is left out of the tolerance check for
// YUYV (its edges are sharp); its frame number is read all the same.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <thread>

#include "platform/media/v4l2/V4l2Device.h"
#include "tests/camera/FakeCamera.h"
#include "tests/camera/RealStack.h"

using namespace std::chrono_literals;

namespace fakecamtest {
namespace {

enum class Check { Exact, Yuyv, Jpeg };

struct ModeCase {
    const char* name;   // the camera's mode
    const char* plug;   // where
    unsigned streamed;  // the node the graph must stream from
    Check check;
    int input;  // the input whose picture must arrive
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class RealCamera : public RealStack, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RealCamera, StoreHoldsTheCamerasPictureUpright) {
    const ModeCase& c = GetParam();
    ASSERT_TRUE(Command(std::string("plug ") + c.name + " " + c.plug));
    ASSERT_TRUE(StartGraph()) << "the graph did not start for the " << c.name << " camera";
    std::set<int> frames;
    int last = -1;
    for (int i = 0; i < 5; ++i) {
        const Picture got = WaitForFrameOtherThan(Store(), last, 3s);
        ASSERT_FALSE(got.Empty()) << "no new picture within 3 s after " << frames.size();
        last = got.FrameNumber();
        frames.insert(last);
        switch (c.check) {
            case Check::Exact: {
                const Difference d = Compare(got, ExpectedScene(last, c.input), 240);
                EXPECT_EQ(d.largest, 0) << "frame " << last << ": " << d;
                break;
            }
            case Check::Yuyv: {
                const Difference d = Compare(got, ExpectedScene(last, c.input), kGradientRows);
                EXPECT_LE(d.largest, kYuyvLargest) << "frame " << last << ": " << d;
                EXPECT_LE(d.mean, kYuyvMean) << "frame " << last << ": " << d;
                break;
            }
            case Check::Jpeg: {
                const Difference d = Compare(got, ExpectedJpegScene(last), 240);
                EXPECT_EQ(d.largest, 0) << "frame " << last << ": " << d;
                break;
            }
        }
    }
    EXPECT_EQ(frames.size(), 5u);
    const std::string status = StatusOf(c.streamed);
    EXPECT_EQ(Field(status, "streaming"), "1") << status;
    EXPECT_EQ(Field(status, "input"), std::to_string(c.input)) << status;
    DeleteGraphPromptly();
    EXPECT_TRUE(ClosedWithin(c.streamed)) << "the camera was not closed: " << StatusOf(c.streamed);
}

INSTANTIATE_TEST_SUITE_P(Modes, RealCamera,
                         ::testing::Values(ModeCase{"rgb", "0", 0, Check::Exact, 0},
                                           ModeCase{"yuyv", "0", 0, Check::Yuyv, 0},
                                           ModeCase{"mjpeg", "0", 0, Check::Jpeg, 0},
                                           ModeCase{"metadata", "0", 1, Check::Yuyv, 0},
                                           ModeCase{"twoinputs", "0", 0, Check::Yuyv, 0}),
                         [](const ::testing::TestParamInfo<ModeCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(RealStack, CamerasAreListedInNumberOrderWithoutMetadataNodes) {
    ASSERT_TRUE(Command("plug rgb 3"));
    ASSERT_TRUE(Command("plug metadata 5"));  // video5 metadata, video6 its camera
    ASSERT_TRUE(Command("plug yuyv 1"));
    const auto cameras = media::ListV4l2Cameras(*media::SystemV4l2DeviceSource());
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0].node, "video1");
    EXPECT_EQ(cameras[0].friendlyName, "Velunor Test Webcam");
    EXPECT_EQ(cameras[1].node, "video3");
    EXPECT_EQ(cameras[1].friendlyName, "Velunor Test RGB Camera");
    EXPECT_EQ(cameras[2].node, "video6");
    ASSERT_TRUE(StartGraph());
    ASSERT_FALSE(WaitForFrameOtherThan(Store(), -1, 3s).Empty());
    EXPECT_EQ(Field(StatusOf(1), "streaming"), "1") << "the first camera is not the one streamed";
    EXPECT_TRUE(ClosedWithin(3)) << StatusOf(3);
}

// A node named video* that is no V4L2 device (or one that does not answer
// yet) is left out, and libv4l2 never gets to write its own lines about it.
TEST_F(RealStack, NodeThatIsNoCameraIsLeftOutSilently) {
    const char* stray = "/dev/video4";
    { std::ofstream(stray).put('\0'); }
    ASSERT_TRUE(Command("plug yuyv 5"));
    ::testing::internal::CaptureStderr();
    const auto cameras = media::ListV4l2Cameras(*media::SystemV4l2DeviceSource());
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::remove(stray);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].node, "video5");
    EXPECT_EQ(said, "");
}

TEST_F(RealStack, NoCameraNoGraph) {
    EXPECT_FALSE(StartGraph());
}

// Another program streams from the camera: the graph cannot run, the
// camera is let go, and nothing hangs.
TEST_F(RealStack, BusyCameraFailsTheStartAndIsLetGo) {
    ASSERT_TRUE(Command("plug busy 0"));
    EXPECT_FALSE(StartGraph());
    DeleteGraphPromptly();
    EXPECT_TRUE(ClosedWithin(0)) << StatusOf(0);
}

// The frame numbers the store shows, sampled every 20 ms for `duration`.
std::vector<std::pair<std::chrono::steady_clock::time_point, int>> Watch(
    velunor::FrameStore& store, std::chrono::milliseconds duration) {
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> seen;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        const Picture p = Snapshot(store);
        if (p.width == 320 && p.height == 240 && !p.AllBlack()) {
            seen.emplace_back(std::chrono::steady_clock::now(), p.FrameNumber());
        }
        std::this_thread::sleep_for(20ms);
    }
    return seen;
}

// The camera delivers a second of frames, then nothing for two seconds: the
// store keeps the last picture, fresh pictures follow, and the graph goes
// promptly in the middle of a stall.
TEST_F(RealStack, StalledCameraIsWaitedForAndGoesOn) {
    ASSERT_TRUE(Command("plug stall 0"));
    ASSERT_TRUE(StartGraph());
    const auto seen = Watch(Store(), 4500ms);
    ASSERT_FALSE(seen.empty()) << "no picture at all";
    std::chrono::steady_clock::duration longest{};
    bool movedAfterStall = false;
    auto since = seen.front().first;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].second != seen[i - 1].second) {
            if (seen[i].first - since > 1500ms) {
                movedAfterStall = true;
            }
            longest = std::max(longest, seen[i - 1].first - since);
            since = seen[i].first;
        }
    }
    EXPECT_GT(longest, 1500ms) << "the stall did not show";
    EXPECT_TRUE(movedAfterStall) << "no fresh picture after the stall";
    // Wait for the next stall to begin, then close.
    const auto stalled = Watch(Store(), 300ms);
    ASSERT_FALSE(stalled.empty());
}

// Every tenth MJPEG frame is cut short or garbage: those are skipped, the
// rest arrive exactly, the stream goes on.
TEST_F(RealStack, CorruptFramesAreSkipped) {
    ASSERT_TRUE(Command("plug corrupt 0"));
    ASSERT_TRUE(StartGraph());
    std::set<int> frames;
    int last = -1;
    // Frames 5, 15, 25, ... are corrupt; the pictures must go past them.
    // The test looks at the store as often as it can, which under a
    // sanitizer on a loaded machine is only a few times a second, so it goes
    // on until it has seen enough pictures (within 8 s: 240 frames, fewer
    // than the band counts before it starts again at 0).
    const auto end = std::chrono::steady_clock::now() + 8s;
    while ((last < 40 || frames.size() <= 10) && std::chrono::steady_clock::now() < end) {
        const Picture got = WaitForFrameOtherThan(Store(), last, 2s);
        ASSERT_FALSE(got.Empty()) << "the pictures stopped after frame " << last;
        last = got.FrameNumber();
        frames.insert(last);
        const Difference d = Compare(got, ExpectedJpegScene(last), 240);
        EXPECT_EQ(d.largest, 0) << "frame " << last << ": " << d;
    }
    EXPECT_GE(last, 40) << "the stream did not go past the corrupt frames";
    EXPECT_GT(frames.size(), 10u);
    for (int shown : frames) {
        EXPECT_NE(shown % 10, 5) << "corrupt frame " << shown << " was shown";
    }
}

}  // namespace
}  // namespace fakecamtest
