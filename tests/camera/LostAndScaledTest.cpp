// The V4L2 filter's scaling and its recovery through the real stack: an
// HD-only camera (no 320 x 240) relayed from the middle of its picture, and
// a camera that is unplugged and plugged in again at another device number.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "tests/camera/FakeCamera.h"
#include "tests/camera/RealStack.h"

namespace fakecamtest {
namespace {

// The picture the graph must hold for a frame of the HD camera: the middle
// 480 x 360 of its 640 x 360 picture, scaled down to 320 x 240.
Picture ExpectedHdScene(int frame) {
    const auto rgb = fakecam::ScenePicture(640, 360, static_cast<std::uint32_t>(frame));
    return Expected(fakecam::ScaleMiddle(rgb, 640, 360, 320, 240), 320, 240);
}

// Waits until the store holds an all-black picture (a lost camera's).
bool WaitForBlack(velunor::FrameStore& store, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Snapshot(store).AllBlack()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

struct HdCase {
    const char* mode;
    const char* fourcc;  // what the camera sends
    int largest;         // the tolerance per channel, over the rows above the band
    double mean;
};

void PrintTo(const HdCase& c, std::ostream* os) {
    *os << c.mode;
}

class HdOnlyCamera : public RealStack, public ::testing::WithParamInterface<HdCase> {};

// Relayed from the smallest native size that covers 320 x 240: its middle,
// scaled down. The RGB camera's picture is exactly the scaled middle
// (measured: the filter's area average rounds as ScaleMiddle does); the YUYV
// camera's is within libv4l2's conversion (measured: largest 26, mean 5.05,
// as at 320 x 240).
TEST_P(HdOnlyCamera, IsRelayedFromTheMiddleOfItsPicture) {
    const HdCase& c = GetParam();
    ASSERT_TRUE(Command(std::string("plug ") + c.mode + " 0"));
    ASSERT_TRUE(StartGraph()) << "no graph for a camera without 320 x 240";
    int last = -1;
    for (int i = 0; i < 3; ++i) {
        const Picture got = WaitForFrameOtherThan(Store(), last, 3s);
        ASSERT_FALSE(got.Empty()) << "no new picture within 3 s";
        last = got.FrameNumber();
        const Difference d = Compare(got, ExpectedHdScene(last), kGradientRows);
        EXPECT_LE(d.largest, c.largest) << "frame " << last << ": " << d;
        EXPECT_LE(d.mean, c.mean) << "frame " << last << ": " << d;
    }
    const std::string status = StatusOf(0);
    EXPECT_EQ(Field(status, "format"), c.fourcc) << status;
    EXPECT_NE(status.find(" 640x360 "), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(Modes, HdOnlyCamera,
                         ::testing::Values(HdCase{"hd", "YUYV", kYuyvLargest, kYuyvMean},
                                           HdCase{"hdrgb", "BGR3", 0, 0.0}),
                         [](const ::testing::TestParamInfo<HdCase>& param) {
                             return std::string(param.param.mode);
                         });

// Unplugged: the store turns black. A different camera (another card, or
// the same card on another port) is not taken; the same camera at another
// number is, and its pictures come within 2 s, in the same graph.
TEST_F(RealStack, UnpluggedCameraIsTakenAgainAtAnotherNumber) {
    ASSERT_TRUE(Command("plug yuyv 0"));
    ASSERT_TRUE(StartGraph());
    ASSERT_FALSE(WaitForFrameOtherThan(Store(), -1, 3s).Empty());
    ASSERT_TRUE(Command("unplug 0"));
    EXPECT_TRUE(WaitForBlack(Store(), 1s)) << "the lost camera's picture stays";

    ASSERT_TRUE(Command("plug rgb 1"));
    ASSERT_TRUE(Command("plug yuyv 3 bus=usb-0000:00:14.0-2"));
    std::this_thread::sleep_for(1500ms);  // three looks for the camera
    EXPECT_TRUE(Snapshot(Store()).AllBlack()) << "another camera was taken in its place";
    EXPECT_EQ(Field(StatusOf(1), "streaming"), "0");
    EXPECT_EQ(Field(StatusOf(3), "streaming"), "0");

    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(Command("plug yuyv 2"));
    const Picture back = WaitForFrameOtherThan(Store(), -1, 3s);
    ASSERT_FALSE(back.Empty()) << "no picture after the camera came back";
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, 2s);
    const Difference d = Compare(back, ExpectedScene(back.FrameNumber()), kGradientRows);
    EXPECT_LE(d.largest, kYuyvLargest) << d;
    EXPECT_EQ(Field(StatusOf(2), "streaming"), "1");
    EXPECT_EQ(Field(StatusOf(2), "format"), "YUYV");
}

// Unplugged for good: the graph (the main window closing) goes promptly
// while the filter looks for the camera.
TEST_F(RealStack, GraphGoesPromptlyWhileTheCameraIsGone) {
    ASSERT_TRUE(Command("plug mjpeg 0"));
    ASSERT_TRUE(StartGraph());
    ASSERT_FALSE(WaitForFrameOtherThan(Store(), -1, 3s).Empty());
    ASSERT_TRUE(Command("unplug 0"));
    EXPECT_TRUE(WaitForBlack(Store(), 1s));
    std::this_thread::sleep_for(1200ms);
    DeleteGraphPromptly();
}

}  // namespace
}  // namespace fakecamtest
