// A camera that is lost and comes back: black and an event at the loss, the
// same camera taken again at whatever device number it comes back with,
// never another one, and Stop prompt while it is away.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "tests/v4l2/CameraRig.h"

namespace {

using namespace media;
using fake::FakeCamera;
using Clock = std::chrono::steady_clock;

bool AllZero(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::shared_ptr<FakeCamera> Camera(const char* card, const char* bus) {
    auto camera = std::make_shared<FakeCamera>(card);
    camera->busInfo = bus;
    return camera;
}

struct LossCase {
    const char* name;
    bool unplug;
    fake::Event event;
};

class V4l2Loss : public CameraRig {};

TEST_F(V4l2Loss, LossDeliversOneBlackPictureAndTellsTheGraph) {
    const LossCase cases[] = {
        {"ENODEV from DQBUF", false, {fake::EventKind::DequeueError, ENODEV}},
        {"EIO from DQBUF", false, {fake::EventKind::DequeueError, EIO}},
        {"poll error", false, {fake::EventKind::PollError, 0}},
        {"unplugged: every call ENODEV", true, {}},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = m_source->Add("video0", Camera("Desk Cam", "usb-1"));
        camera->PushFrames(2);
        MakeFilter("video0");
        testing::internal::CaptureStderr();
        ConnectAndRun(camera);
        ASSERT_TRUE(WaitForSamples(2));
        if (c.unplug) {
            camera->Unplug();
        } else {
            camera->Push(c.event);
        }
        EXPECT_TRUE(WaitForDeviceEvent(0));
        m_source->Remove("video0");  // a node that still answers would be taken again
        ASSERT_TRUE(WaitForSamples(3));
        const sink::Record record = m_sink->Snapshot();
        ASSERT_EQ(record.samples.size(), 3U);
        ExpectRamp(record.samples[1].bytes, 320, 240, 1);
        EXPECT_EQ(record.samples[2].actualLength, 230400);
        EXPECT_TRUE(AllZero(record.samples[2].bytes));
        EXPECT_EQ(record.endOfStream, 0);  // the stream goes on
        // The camera's buffers are given back when the device is closed.
        EXPECT_TRUE(camera->WaitFor(
            [](const FakeCamera::Stats& s) { return !s.streaming && s.mappedBuffers == 0; }));
        ASSERT_EQ(m_control->Stop(), com::S_OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "velunor: camera lost: Desk Cam\n");
        m_filter.Reset();
        GraphTest::TearDown();
        SetUp();
    }
}

TEST_F(V4l2Loss, TheSameCameraIsTakenAgainAtAnotherNumberAndNoOtherCamera) {
    auto first = m_source->Add("video0", Camera("Desk Cam", "usb-1"));
    first->PushFrames(2);
    MakeFilter("video0");
    testing::internal::CaptureStderr();
    ConnectAndRun(first);
    ASSERT_TRUE(WaitForSamples(2));
    const auto connected = m_sink->Snapshot().connected;

    first->Unplug();
    m_source->Remove("video0");
    ASSERT_TRUE(WaitForDeviceEvent(0));
    // Other cameras, and the same model on another port, are never taken;
    // neither is the same camera offering another size only.
    auto other = m_source->Add("video1", Camera("Other Cam", "usb-1"));
    auto twin = m_source->Add("video2", Camera("Desk Cam", "usb-2"));
    auto resized = m_source->Add("video3", Camera("Desk Cam", "usb-1"));
    resized->grantable = {{640, 480}};
    for (auto& camera : {other, twin, resized}) {
        camera->PushFrames(1);
    }
    const int opensBefore = m_source->Opens();
    // About twice a second: in 1.2 s two or three looks at the three nodes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const int looks = (m_source->Opens() - opensBefore) / 3;
    EXPECT_GE(looks, 1);
    EXPECT_LE(looks, 3);
    for (auto& camera : {other, twin, resized}) {
        EXPECT_FALSE(camera->Snapshot().streaming);
        EXPECT_EQ(camera->Snapshot().dequeued, 0);
    }
    EXPECT_EQ(m_sink->Snapshot().samples.size(), 3U);  // two pictures and the black one
    m_source->Remove("video3");

    // The camera itself comes back as video7: pictures within 2 s, in the
    // same connection.
    auto back = m_source->Add("video7", Camera("Desk Cam", "usb-1"));
    back->PushFrames(2);
    const auto replugged = Clock::now();
    ASSERT_TRUE(WaitForDeviceEvent(1, std::chrono::seconds(2)));
    ASSERT_TRUE(m_sink->WaitFor([](const sink::Record& r) { return r.samples.size() >= 5; },
                                std::chrono::seconds(2)));
    EXPECT_LT(Clock::now() - replugged, std::chrono::seconds(2));
    const sink::Record record = m_sink->Snapshot();
    ExpectRamp(record.samples[3].bytes, 320, 240, 0);  // the new device's first frame
    ExpectRamp(record.samples[4].bytes, 320, 240, 1);
    EXPECT_FALSE(record.samples[3].newFormat);
    EXPECT_EQ(record.endOfStream, 0);
    ASSERT_TRUE(record.connected && connected);
    EXPECT_EQ(record.connected->width, connected->width);
    EXPECT_EQ(back->Snapshot().format, (fake::Size{320, 240}));

    ASSERT_EQ(m_control->Stop(), com::S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velunor: camera lost: Desk Cam\nvelunor: camera back: Desk Cam\n");
    const auto stats = back->Snapshot();
    EXPECT_EQ(stats.outstandingAtStreamOff, 0);
    EXPECT_EQ(stats.mappedBuffers, 0);
}

TEST_F(V4l2Loss, LostAgainAfterComingBack) {
    auto camera = m_source->Add("video0", Camera("Desk Cam", "usb-1"));
    camera->PushFrames(1);
    MakeFilter("video0");
    testing::internal::CaptureStderr();
    ConnectAndRun(camera);
    std::size_t pictures = 1;
    for (const char* node : {"video1", "video2"}) {
        SCOPED_TRACE(node);
        ASSERT_TRUE(WaitForSamples(pictures));
        camera->Unplug();
        ASSERT_TRUE(WaitForDeviceEvent(0));
        m_source->Remove("video0");
        m_source->Remove("video1");
        camera = m_source->Add(node, Camera("Desk Cam", "usb-1"));
        camera->PushFrames(1);
        ASSERT_TRUE(WaitForDeviceEvent(1));
        pictures += 2;  // the black one and the new camera's first
    }
    ASSERT_TRUE(WaitForSamples(pictures));
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velunor: camera lost: Desk Cam\nvelunor: camera back: Desk Cam\n"
              "velunor: camera lost: Desk Cam\nvelunor: camera back: Desk Cam\n");
}

TEST_F(V4l2Loss, StopAndCloseWhileTheCameraIsGoneArePrompt) {
    auto camera = m_source->Add("video0", Camera("Desk Cam", "usb-1"));
    MakeFilter("video0");
    testing::internal::CaptureStderr();
    ConnectAndRun(camera);
    camera->Unplug();
    ASSERT_TRUE(WaitForDeviceEvent(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // in the wait between looks
    const auto stopping = Clock::now();
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(300));

    // Run again while still gone: the filter starts lost and keeps looking;
    // the camera coming back is taken.
    ASSERT_TRUE(com::SUCCEEDED(m_control->Run()));
    m_source->Remove("video0");
    auto back = m_source->Add("video4", Camera("Desk Cam", "usb-1"));
    back->PushFrames(1);
    ASSERT_TRUE(WaitForDeviceEvent(1));
    ASSERT_TRUE(m_sink->WaitFor([](const sink::Record& r) {
        return !r.samples.empty() && !AllZero(r.samples.back().bytes);
    }));

    // Lost again, then the whole graph goes while the camera is away.
    back->Unplug();
    ASSERT_TRUE(WaitForDeviceEvent(0));
    const auto closing = Clock::now();
    m_control.Reset();
    m_events.Reset();
    m_builder.Reset();
    m_filter.Reset();
    m_graph.Reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::milliseconds(300));
    testing::internal::GetCapturedStderr();
}

TEST_F(V4l2Loss, WithoutASourceTheFilterWaitsLostUntilStopped) {
    auto camera = std::make_shared<FakeCamera>("Desk Cam");
    ASSERT_EQ(CV4l2CaptureFilter::Create(std::make_unique<fake::FakeV4l2Device>(camera),
                                         L"Fake Camera", m_filter.Put()),
              com::S_OK);
    testing::internal::CaptureStderr();
    ConnectAndRun(camera);
    camera->Unplug();
    ASSERT_TRUE(WaitForDeviceEvent(0));
    EXPECT_FALSE(WaitForDeviceEvent(1, std::chrono::milliseconds(700)));
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velunor: camera lost: Desk Cam\n");
}

}  // namespace
