/*
 * Fills an in-memory device source with named nodes and checks which of them the camera listing
 * returns, in what order and under what display name. The listing tests pass their own source as
 * an argument, while the last test swaps the current source and puts the system one back.
 */
#include <gtest/gtest.h>

#include "platform/media/v4l2/V4l2Device.h"
#include "tests/v4l2/FakeV4l2Device.h"

namespace {

using fake::FakeCamera;

TEST(V4l2Enumeration, CaptureDevicesInNumericOrder) {
    fake::FakeSource source;
    source.Add("video10", std::make_shared<FakeCamera>("Ten"));
    source.Add("video2", std::make_shared<FakeCamera>("Two"));
    // A metadata node of the same camera: the device can capture, this node cannot.
    auto meta =
        source.Add("video3", std::make_shared<FakeCamera>(
                                 "Meta", media::kV4l2CapVideoCapture | media::kV4l2CapDeviceCaps));
    meta->deviceCaps = 0x00800000;  // metadata capture only
    // A node whose device caps say capture although the device-wide bits do not.
    auto own = source.Add("video1", std::make_shared<FakeCamera>("Own", media::kV4l2CapDeviceCaps));
    own->deviceCaps = media::kV4l2CapVideoCapture;
    source.Add("video0", std::make_shared<FakeCamera>("Output only", 0x00000002));
    source.Add("video5", std::make_shared<FakeCamera>("Unopenable"))->failOpen = true;
    source.Add("videoX", std::make_shared<FakeCamera>("Not a number"));
    source.Add("video", std::make_shared<FakeCamera>("No number"));
    source.Add("video4", std::make_shared<FakeCamera>(""));

    const auto cameras = media::ListV4l2Cameras(source);
    std::vector<std::string> names;
    for (const auto& camera : cameras) {
        names.push_back(camera.node + "=" + camera.friendlyName);
    }
    // The node number decides the order: compared as text, video10 would come before video2. A
    // camera with an empty card name is listed under its node name, and video5, which fails to
    // open, is left out without ending the listing.
    EXPECT_EQ(names, (std::vector<std::string>{"video1=Own", "video2=Two", "video4=video4",
                                               "video10=Ten"}));
}

TEST(V4l2Enumeration, NoDevicesGivesEmptyList) {
    fake::FakeSource source;
    EXPECT_TRUE(media::ListV4l2Cameras(source).empty());
}

TEST(V4l2Enumeration, SourceCanBeReplacedAndRestored) {
    auto source = std::make_shared<fake::FakeSource>();
    media::SetV4l2DeviceSource(source);
    EXPECT_EQ(media::CurrentV4l2DeviceSource(), source);
    // Null selects the system source again, so the fake does not outlive this test.
    media::SetV4l2DeviceSource(nullptr);
    EXPECT_EQ(media::CurrentV4l2DeviceSource(), media::SystemV4l2DeviceSource());
}

}  // namespace
