/*
 * Runs the virtual camera's filter into a recording sink and checks pixels, times and formats
 * while the tests steer the camera from outside. Start registers a camera, makes its filter,
 * connects it and runs the graph; the camera object is kept so that a test can stall it, change
 * its format or take it away during the run. Loops over several settings rebuild the graph each
 * time, so that sample indexes and frame numbers both start at 0.
 */
#include <gtest/gtest.h>

#include "platform/media/PixelConvert.h"
#include "tests/v4l2/GraphFixture.h"

namespace {

using namespace media;

class VirtualCameraTest : public GraphTest {
protected:
    // The sink takes only the listed subtypes. With the default, a camera that gives only YUY2 has
    // to go through the converter.
    void Start(VirtualCameraOptions options, std::vector<GUID> sinkTypes = {MEDIASUBTYPE_RGB24}) {
        m_camera = RegisterVirtualCamera(std::move(options));
        ASSERT_EQ(CreateVirtualCameraFilter(m_camera, m_filter.Put()), com::S_OK);
        ASSERT_TRUE(com::SUCCEEDED(Connect(m_filter.Get(), std::move(sinkTypes))));
        ASSERT_TRUE(com::SUCCEEDED(m_control->Run()));
    }
    // Stops the graph before the filter reference is dropped, also when a test ended early on a
    // failed assertion.
    void TearDown() override {
        if (m_control) {
            m_control->Stop();
        }
        m_filter.Reset();
        GraphTest::TearDown();
    }
    std::size_t Received() { return m_sink->Snapshot().samples.size(); }

    std::shared_ptr<VirtualCamera> m_camera;
    com::Ref<IBaseFilter> m_filter;
};

TEST_F(VirtualCameraTest, RampFramesAreExact) {
    Start(CameraOptions());
    ASSERT_TRUE(WaitForSamples(3));
    const sink::Record record = m_sink->Snapshot();
    ASSERT_TRUE(record.connected);
    EXPECT_EQ(record.connected->width, 320);
    EXPECT_EQ(record.connected->height, 240);
    for (std::size_t n = 0; n < 3; ++n) {
        ExpectRamp(record.samples[n].bytes, 320, 240, static_cast<std::uint8_t>(n));
    }
}

TEST_F(VirtualCameraTest, TimestampsFollowTheFrameRate) {
    for (const int fps : {30, 50}) {
        SCOPED_TRACE(fps);
        Start(CameraOptions(fps));
        ASSERT_TRUE(WaitForSamples(5));
        const sink::Record record = m_sink->Snapshot();
        for (std::size_t n = 0; n < 5; ++n) {
            const auto& s = record.samples[n];
            ASSERT_TRUE(s.timed);
            // Multiplying before dividing keeps the rounding from adding up. At 30 frames a second
            // frame 1 starts at 333333 and frame 3 at exactly 1000000, where three rounded steps
            // would give 999999. The end of one frame is the start of the next.
            EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(n) * UNITS / fps);
            EXPECT_EQ(s.end, static_cast<REFERENCE_TIME>(n + 1) * UNITS / fps);
            EXPECT_TRUE(m_camera->FrameCreatedAt(n));
        }
        // The camera is still running, so the number asked for lies ten frames ahead, 200 ms at 50
        // frames a second, and cannot be reached between the two calls in normal running.
        EXPECT_FALSE(m_camera->FrameCreatedAt(m_camera->FramesMade() + 10));
        m_control->Stop();
        m_filter.Reset();
        GraphTest::TearDown();
        GraphTest::SetUp();
    }
}

TEST_F(VirtualCameraTest, Yuy2OnlyConnectsDirectlyToAYuy2Sink) {
    Start(CameraOptions(30, true), {MEDIASUBTYPE_YUY2});
    ASSERT_TRUE(WaitForSamples(1));
    const sink::Record record = m_sink->Snapshot();
    EXPECT_EQ(record.connected->subtype, MEDIASUBTYPE_YUY2);
    // YUY2 takes two bytes a pixel, 153600 in all, against 230400 for RGB24.
    EXPECT_EQ(record.samples[0].actualLength, 320 * 240 * 2);
}

// The YUY2 camera reaches an RGB24-only sink through the converter, and the
// picture survives the trip (within the rounding of 4:2:2).
TEST_F(VirtualCameraTest, Yuy2OnlyReachesRgbSinkThroughTheConverter) {
    Start(CameraOptions(30, true), {MEDIASUBTYPE_RGB24});
    ASSERT_TRUE(WaitForSamples(2));
    const sink::Record record = m_sink->Snapshot();
    EXPECT_EQ(record.connected->subtype, MEDIASUBTYPE_RGB24);
    const auto& bytes = record.samples[1].bytes;
    ASSERT_EQ(bytes.size(), Rgb24ImageSize(320, 240));
    const std::size_t stride = Rgb24Stride(320);
    // The odd steps land on both the first and the second pixel of the pairs that share colour in
    // 4:2:2. Red falls from 255 to 0 at x = 256, between two pairs, so the jump is not averaged
    // away.
    for (std::size_t y = 0; y < 240; y += 7) {
        for (std::size_t x = 0; x < 320; x += 5) {
            const std::uint8_t* p = &bytes[(239 - y) * stride + 3 * x];
            // Sample 1 is frame 1, and blue carries the frame number.
            ASSERT_NEAR(p[0], 1, 4) << x << "," << y;
            ASSERT_NEAR(p[1], y, 4) << x << "," << y;
            ASSERT_NEAR(p[2], x % 256, 4) << x << "," << y;
        }
    }
}

TEST_F(VirtualCameraTest, StalledCameraDeliversNothingThenGoesOn) {
    Start(CameraOptions(100));
    ASSERT_TRUE(WaitForSamples(2));
    m_camera->SetStalled(true);
    // Read after the stall is set, so that frames delivered before it are not counted against it.
    // At 100 frames a second the wait below would otherwise bring about 15 more.
    const std::size_t before = Received();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::size_t during = Received();
    EXPECT_LE(during, before + 1);  // at most the frame already on its way
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Received(), during);
    m_camera->SetStalled(false);
    // Three more samples make the indexes during + 1 and during + 2 valid.
    ASSERT_TRUE(WaitForSamples(during + 3));
    const sink::Record record = m_sink->Snapshot();
    // Numbering and spacing go on after the stall.
    const auto& a = record.samples[during + 1];
    const auto& b = record.samples[during + 2];
    EXPECT_EQ(b.start - a.start, UNITS / 100);
    // The sample index still equals the frame number, so no number was used up during the stall.
    EXPECT_EQ(b.bytes[0], static_cast<std::uint8_t>(during + 2));
    EXPECT_EQ(m_sink->Snapshot().endOfStream, 0);
}

TEST_F(VirtualCameraTest, ShortSamplesCarryHalfAFrame) {
    Start(CameraOptions(100));
    m_camera->SetShortSamples(true);
    // Short samples are switched on while the graph runs, so the first ones may still be whole.
    // Only the latest sample is looked at, until one has 115200 bytes.
    ASSERT_TRUE(m_sink->WaitFor([](const sink::Record& r) {
        return !r.samples.empty() && r.samples.back().actualLength == 230400 / 2;
    }));
}

TEST_F(VirtualCameraTest, FormatChangesTravelWithTheSample) {
    for (const bool yuy2 : {false, true}) {
        SCOPED_TRACE(yuy2 ? "through the converter" : "direct");
        Start(CameraOptions(100, yuy2));
        ASSERT_TRUE(WaitForSamples(1));
        // A size the camera does not offer is refused, and the run goes on in the old format.
        EXPECT_FALSE(m_camera->ChangeFormat(800, 600));
        ASSERT_TRUE(m_camera->ChangeFormat(640, 480));
        auto changedTo = [](LONG w) {
            return [w](const sink::Record& r) {
                return std::any_of(r.samples.begin(), r.samples.end(), [w](const auto& s) {
                    return s.newFormat && s.newFormat->width == w;
                });
            };
        };
        // Waits for the first change to arrive before asking for the second, so that each is seen
        // on a sample of its own.
        ASSERT_TRUE(m_sink->WaitFor(changedTo(640)));
        ASSERT_TRUE(m_camera->ChangeFormat(320, 240));
        ASSERT_TRUE(m_sink->WaitFor(changedTo(320)));
        const sink::Record record = m_sink->Snapshot();
        // A format comes only with the sample that changes it, so the width is carried forward to
        // the samples after it. Each length must fit the format in force: 230400 bytes at 320x240
        // and 921600 at 640x480.
        LONG width = 320;
        for (const auto& s : record.samples) {
            if (s.newFormat) {
                EXPECT_EQ(s.newFormat->subtype, MEDIASUBTYPE_RGB24);
                width = s.newFormat->width;
            }
            const LONG height = width == 640 ? 480 : 240;
            EXPECT_EQ(s.actualLength, static_cast<long>(Rgb24ImageSize(width, height)));
        }
        EXPECT_EQ(width, 320);
        m_control->Stop();
        m_filter.Reset();
        GraphTest::TearDown();
        GraphTest::SetUp();
    }
}

TEST_F(VirtualCameraTest, DisappearingCameraEndsWithDeviceLost) {
    Start(CameraOptions(100));
    ASSERT_TRUE(WaitForSamples(1));
    m_camera->Disappear();
    EXPECT_TRUE(WaitForEvent(EC_DEVICE_LOST));
    // Here the loss ends the stream, exactly once, unlike the V4L2 filter, which sends a black
    // picture and waits for its camera.
    EXPECT_TRUE(m_sink->WaitFor([](const sink::Record& r) { return r.endOfStream == 1; }));
    const std::size_t count = Received();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Received(), count);
    EXPECT_EQ(m_control->Stop(), com::S_OK);
}

TEST_F(VirtualCameraTest, StopWhileRunningAndRunAgain) {
    Start(CameraOptions(1000));
    ASSERT_TRUE(WaitForSamples(3));
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    // Read after Stop has returned. At 1000 frames a second, a source still running would add
    // samples during the short sleep.
    const std::size_t stopped = Received();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Received(), stopped);
    ASSERT_TRUE(com::SUCCEEDED(m_control->Run()));
    // The sink keeps the samples of the first run, so index stopped is the first sample of the
    // second.
    ASSERT_TRUE(WaitForSamples(stopped + 2));
    // A new run numbers its frames from 0 again.
    EXPECT_EQ(m_sink->Snapshot().samples[stopped].bytes[0], 0);
}

}  // namespace
