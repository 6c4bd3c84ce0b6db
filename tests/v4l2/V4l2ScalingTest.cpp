// Cameras without the size asked for: the filter takes the smallest of the
// camera's sizes that covers it and delivers exactly the size asked for,
// the middle of the picture scaled down.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/v4l2/CameraRig.h"

namespace {

using namespace media;
using fake::FakeCamera;

// Equal least and greatest values with a step of 0 describe one fixed size, as opposed to a range.
V4l2FrameSize Discrete(std::uint32_t w, std::uint32_t h) {
    return {w, w, 0, h, h, 0};
}

// The fake camera's picture n at (x, y): blue n, green y, red x (mod 256).
double FakeValue(std::uint32_t x, std::uint32_t y, int channel, std::uint64_t n) {
    return channel == 0 ? static_cast<double>(n % 256)
                        : static_cast<double>((channel == 1 ? y : x) % 256);
}

// Output pixel (ox, oy) of a w x h picture made of the middle cw x ch at
// (cx, cy) of the fake picture: the mean of the area it covers, from the
// geometry alone.
double Expected(std::uint32_t cx, std::uint32_t cy, std::uint32_t cw, std::uint32_t ch,
                std::uint32_t w, std::uint32_t h, std::uint32_t ox, std::uint32_t oy, int channel,
                std::uint64_t n) {
    // Source pixels per output pixel in each direction. With 480 columns from x = 80 scaled to
    // 320, sx is 1.5 and output column 1 covers 81.5 to 83.
    const double sx = static_cast<double>(cw) / w;
    const double sy = static_cast<double>(ch) / h;
    const double x0 = cx + ox * sx;
    const double y0 = cy + oy * sy;
    double sum = 0;
    for (auto y = static_cast<std::uint32_t>(std::floor(y0)); y < y0 + sy; ++y) {
        // The part of source row y that lies inside the covered area, at most 1. Columns work the
        // same way: for 81.5 to 83, column 81 counts 0.5 and column 82 counts 1.
        const double hy = std::min<double>(y + 1, y0 + sy) - std::max<double>(y, y0);
        for (auto x = static_cast<std::uint32_t>(std::floor(x0)); x < x0 + sx; ++x) {
            const double hx = std::min<double>(x + 1, x0 + sx) - std::max<double>(x, x0);
            sum += hx * hy * FakeValue(x, y, channel, n);
        }
    }
    // The weights add up to the covered area, 1.5 x 1.5 = 2.25 in that example, so dividing by it
    // gives the mean.
    return sum / (sx * sy);
}

// The crop is the largest centred part with the shape of the output. For 640x360 to 320x240 the
// full height is kept, the width is 360 x 4 / 3 = 480, and the left edge is (640 - 480) / 2 = 80.
struct SizeCase {
    const char* name;
    std::vector<V4l2FrameSize> sizes;
    fake::Size device;  // what the device must be set to
    const char* line;   // what stderr must say ("" for nothing)
    std::uint32_t cropX, cropY, cropW, cropH;
};

class V4l2Scaling : public CameraRig {};

TEST_F(V4l2Scaling, SmallestCoveringSizeScaledPixelForPixel) {
    // In the third case all three sizes cover 320x240 and the smallest stands last, so taking the
    // first that fits would fail. In the fourth the exact size wins, nothing is scaled and nothing
    // is printed.
    const SizeCase cases[] = {
        {"HD only: 1280x720 and 640x360",
         {Discrete(1280, 720), Discrete(640, 360)},
         {640, 360},
         "velunor: camera gives 640x360; scaling the middle 480x360 to 320x240\n",
         80,
         0,
         480,
         360},
        {"1280x720 only",
         {Discrete(1280, 720)},
         {1280, 720},
         "velunor: camera gives 1280x720; scaling the middle 960x720 to 320x240\n",
         160,
         0,
         960,
         720},
        {"640x480 over 1280x720, 800x600",
         {Discrete(1280, 720), Discrete(800, 600), Discrete(640, 480)},
         {640, 480},
         "velunor: camera gives 640x480; scaling the middle 640x480 to 320x240\n",
         0,
         0,
         640,
         480},
        {"its own 320x240 whatever else it has",
         {Discrete(1280, 720), Discrete(640, 480), Discrete(320, 240)},
         {320, 240},
         "",
         0,
         0,
         320,
         240},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = std::make_shared<FakeCamera>("HD Cam");
        camera->sizes = c.sizes;
        // The default sizes are cleared so that the device grants exactly what it lists, and the
        // size it ends up with shows the filter's choice alone.
        camera->grantable.clear();
        for (const V4l2FrameSize& s : c.sizes) {
            camera->grantable.push_back({s.minWidth, s.minHeight});
        }
        m_source->Add("video0", camera);
        MakeFilter("video0");
        // GoogleTest allows one capture of stderr at a time, so this one is closed again before
        // the next case opens its own.
        testing::internal::CaptureStderr();
        ASSERT_EQ(RequestFormat(StreamConfigOf(m_filter.Get()).Get(), 320, 240, MEDIASUBTYPE_RGB24),
                  com::S_OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(camera->Snapshot().format, c.device);
        const auto format = CurrentFormat(m_filter.Get());
        ASSERT_TRUE(format);
        EXPECT_EQ(format->width, 320);
        EXPECT_EQ(format->height, 240);

        camera->PushFrames(2);
        ConnectAndRun(camera);
        ASSERT_TRUE(WaitForSamples(2));
        const sink::Record record = m_sink->Snapshot();
        ASSERT_TRUE(record.connected);
        EXPECT_EQ(record.connected->width, 320);
        EXPECT_EQ(record.connected->height, 240);
        for (std::uint64_t n = 0; n < 2; ++n) {
            const auto& bytes = record.samples[n].bytes;
            ASSERT_EQ(bytes.size(), 230400U);
            // Every third row is checked over its full width. At a scale of 1.5, row 3 starts at
            // source row 4.5, so rows with split weights are among them.
            for (std::uint32_t y = 0; y < 240; y += 3) {
                // The picture is stored bottom-up: output row 0, the top one, is the last in
                // memory and starts at byte 239 x 960 = 229440.
                const std::uint8_t* row = &bytes[(239 - y) * 960];
                for (std::uint32_t x = 0; x < 320; ++x) {
                    for (int ch = 0; ch < 3; ++ch) {
                        const double want =
                            Expected(c.cropX, c.cropY, c.cropW, c.cropH, 320, 240, x, y, ch, n);
                        // Rounding to the nearest whole value may move a channel by up to 0.5; the
                        // small extra allows for floating-point error in the expected mean.
                        ASSERT_LE(std::abs(row[3 * x + static_cast<std::size_t>(ch)] - want),
                                  0.5 + 1e-6)
                            << "pixel " << x << "," << y << " channel " << ch;
                    }
                }
            }
        }
        ASSERT_EQ(m_control->Stop(), com::S_OK);
        m_filter.Reset();
        GraphTest::TearDown();
        // The next case gets a new graph and sink, so its samples are indexed from 0 again.
        SetUp();
    }
}

// What counts is the size the device answers with, not the one on its list. The crop in the
// message therefore belongs to 1280x720: 720 x 4 / 3 = 960 columns.
TEST_F(V4l2Scaling, ASizeTheDeviceWillNotGiveIsPassedOver) {
    auto camera = std::make_shared<FakeCamera>("HD Cam");
    camera->sizes = {Discrete(1280, 720), Discrete(640, 360)};
    camera->grantable = {{1280, 720}};  // lists 640x360 but gives 1280x720 for it
    m_source->Add("video0", camera);
    MakeFilter("video0");
    testing::internal::CaptureStderr();
    ASSERT_EQ(RequestFormat(StreamConfigOf(m_filter.Get()).Get(), 320, 240, MEDIASUBTYPE_RGB24),
              com::S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velunor: camera gives 1280x720; scaling the middle 960x720 to 320x240\n");
    EXPECT_EQ(camera->Snapshot().format, (fake::Size{1280, 720}));

    // Nothing covers 1600x900: refused, and the device stays as it was.
    EXPECT_EQ(RequestFormat(StreamConfigOf(m_filter.Get()).Get(), 1600, 900, MEDIASUBTYPE_RGB24),
              VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(CurrentFormat(m_filter.Get())->width, 320);
    EXPECT_EQ(camera->Snapshot().format, (fake::Size{1280, 720}));
}

TEST_F(V4l2Scaling, ScaledCameraLostAndBackKeepsScaling) {
    // Both cameras come from one recipe because the filter takes a camera back only if it matches
    // the lost one and still gives the size in use, here 1280x720 and not the 320x240 delivered.
    auto make = [] {
        auto camera = std::make_shared<FakeCamera>("HD Cam");
        camera->sizes = {Discrete(1280, 720)};
        camera->grantable = {{1280, 720}};
        return camera;
    };
    auto camera = m_source->Add("video0", make());
    MakeFilter("video0");
    testing::internal::CaptureStderr();
    ASSERT_EQ(RequestFormat(StreamConfigOf(m_filter.Get()).Get(), 320, 240, MEDIASUBTYPE_RGB24),
              com::S_OK);
    ConnectAndRun(camera);
    // No frame has been pushed yet, so the first sample the sink gets is the black picture for the
    // loss, and sample 1 is the first frame of the camera that came back.
    camera->Unplug();
    ASSERT_TRUE(WaitForDeviceEvent(0));
    m_source->Remove("video0");
    auto back = m_source->Add("video2", make());
    back->PushFrames(1);
    ASSERT_TRUE(WaitForDeviceEvent(1));
    ASSERT_TRUE(WaitForSamples(2));
    EXPECT_EQ(back->Snapshot().format, (fake::Size{1280, 720}));
    const sink::Record record = m_sink->Snapshot();
    const auto& picture = record.samples[1].bytes;
    ASSERT_EQ(picture.size(), 230400U);
    // Top left output pixel: the mean of x 160..162 and y 0..2 of frame 0.
    const std::uint8_t* topLeft = &picture[239 * 960];
    // Blue is the frame number, 0. Green is the mean of rows 0, 1 and 2, which is 1, and red the
    // mean of columns 160, 161 and 162, which is 161. A filter that forgot the crop would give red
    // 1.
    EXPECT_EQ(topLeft[0], 0);
    EXPECT_EQ(topLeft[1], 1);
    EXPECT_EQ(topLeft[2], 161);
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    // The text is not compared here; the call ends the capture so that a later test can open one.
    testing::internal::GetCapturedStderr();
}

}  // namespace
